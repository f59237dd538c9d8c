import { Menu, type MenuItem } from '../../blocks/Menu';
import { errorText } from '../../core/api';
import type { AgentTemplate } from '../../core/records';
import { t } from '../../i18n';

export interface TemplatesState {
  list: AgentTemplate[] | undefined;
  error: unknown;
}

// "New agent" and its drop-down: the blank agent, or one of the templates.
export function NewAgentControl({ templates, creating, onBlank, onTemplate }: {
  templates: TemplatesState;
  creating: string | null;
  onBlank: () => void;
  onTemplate: (id: string) => void;
}) {
  const section = t('agents.create.fromTemplate');
  const items: MenuItem[] = [
    { label: t('agents.create.blank'), description: t('agents.create.blankHint'), disabled: !!creating, onSelect: onBlank },
  ];
  if (templates.error !== undefined && !templates.list) {
    items.push({ label: t('agents.create.templatesFailed'), description: errorText(templates.error), section, disabled: true, onSelect: () => undefined });
  } else if (!templates.list) {
    items.push({ label: t('agents.create.templatesLoading'), section, disabled: true, onSelect: () => undefined });
  } else {
    for (const tpl of templates.list) {
      items.push({ label: tpl.name, description: tpl.description, section, disabled: !!creating, onSelect: () => onTemplate(tpl.id) });
    }
  }
  return (
    <div className="split-button">
      <button type="button" className="button button-primary" disabled={!!creating} onClick={onBlank}>
        {t('agents.create.new')}
      </button>
      <Menu label={t('agents.create.more')} items={items} disabled={!!creating} triggerContent="▾" />
    </div>
  );
}
