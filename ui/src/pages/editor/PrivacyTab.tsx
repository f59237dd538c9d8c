import { SelectField, Switch } from '../../blocks/controls';
import type { AgentInput } from '../../core/records';
import { useSettings } from '../../core/settings';
import { t } from '../../i18n';
import { GLOBAL, retentionChoices, retentionValue } from './advanced';
import { Card, ComingSoon } from './fields';
import type { EditorPartProps } from './registry';
import { withPrivacy } from './workingCopy';

export function PrivacyTab({ agent, update }: EditorPartProps) {
  const { settings } = useSettings();
  const p = agent.privacy;
  const set = (patch: Partial<AgentInput['privacy']>) => update((a) => withPrivacy(a, patch));
  const stored = typeof p.retention_days === 'number' ? p.retention_days : null;
  return (
    <div className="editor-tab-body">
      <Card title={t('editor.privacy.title')}>
        <Switch label={t('editor.privacy.record')} hint={t('editor.privacy.recordHint')} checked={!!p.record} onChange={(v) => set({ record: v })} />
        <Switch label={t('editor.privacy.noPersonal')} hint={t('editor.privacy.noPersonalHint')} checked={!!p.no_personal_data} onChange={(v) => set({ no_personal_data: v })} />
        <Switch label={t('editor.privacy.redact')} hint={t('editor.privacy.redactHint')} checked={!!p.redact_sensitive} onChange={(v) => set({ redact_sensitive: v })} />
        <SelectField
          label={t('editor.privacy.retention')}
          value={stored === null ? GLOBAL : String(stored)}
          options={retentionChoices(stored, typeof settings?.retention_days === 'number' ? settings.retention_days : null)}
          onChange={(v) => set({ retention_days: retentionValue(v) })}
        />
        <Switch label={t('editor.privacy.dnc')} checked={!!p.dnc_detection} disabled badge={<ComingSoon />} onChange={() => undefined} />
      </Card>
    </div>
  );
}
