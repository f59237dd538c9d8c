import { Dialog } from '../../blocks/Dialog';
import { t } from '../../i18n';
import { blockText, TEMPLATE_VARIABLES, variableText } from './opening';

export function HelpDialog({ onClose }: { onClose: () => void }) {
  return (
    <Dialog
      open
      title={t('editor.help.title')}
      width={640}
      bodyLabel={t('editor.help.bodyLabel')}
      onClose={onClose}
      footer={
        <button type="button" className="button button-primary" onClick={onClose}>
          {t('editor.help.gotIt')}
        </button>
      }
    >
      <div className="help-body">
        <p>{t('editor.help.intro')}</p>
        <dl className="variable-list">
          {TEMPLATE_VARIABLES.map((v) => (
            <div key={v}>
              <dt className="mono">{variableText(v)}</dt>
              <dd>{t(`editor.vars.${v}`)}</dd>
            </div>
          ))}
        </dl>
        <p>{t('editor.help.thresholds')}</p>
        <h3>{t('editor.help.blocksTitle')}</h3>
        <pre className="mono selectable">{blockText('time', 'ro-RO')}</pre>
        <ul>
          <li>{t('editor.help.ruleMidnight')}</li>
          <li>{t('editor.help.ruleDays')}</li>
          <li>{t('editor.help.ruleElse')}</li>
          <li>{t('editor.help.ruleRemoved')}</li>
          <li>{t('editor.help.ruleUnknown')}</li>
        </ul>
        <pre className="mono selectable">{blockText('forwarded', 'ro-RO')}</pre>
        <p className="muted">{t('editor.help.forwardedNote')}</p>
      </div>
    </Dialog>
  );
}
