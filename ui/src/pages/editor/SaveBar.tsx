import { useRef } from 'react';
import { ActionButton } from '../../blocks/controls';
import { useClearOfPill } from '../../frame/dockRoom';
import { t } from '../../i18n';

// The foot bar of an editor with unsaved changes; it ends before the
// availability pill so that the pill never lies over its buttons.
export function SaveBar({ isNew, saving, saveLabel, onCancel, onSave }: {
  isNew: boolean;
  saving: boolean;
  saveLabel: string;
  onCancel: () => void;
  onSave: () => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const marginRight = useClearOfPill(ref);
  return (
    <div ref={ref} className="save-bar" role="region" aria-label={t('editor.page.saveBar')} style={marginRight ? { marginRight } : undefined}>
      <span>{isNew ? t('editor.page.notSavedYet') : t('editor.page.unsavedText')}</span>
      <span className="spacer" />
      <ActionButton className="button" busy={saving} onClick={onCancel}>
        {isNew ? t('editor.page.discard') : t('common.actions.cancel')}
      </ActionButton>
      <ActionButton className="button button-primary" busy={saving} onClick={onSave}>
        {saveLabel}
      </ActionButton>
    </div>
  );
}
