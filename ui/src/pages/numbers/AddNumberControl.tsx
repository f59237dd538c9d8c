import { Menu } from '../../blocks/Menu';
import { t } from '../../i18n';
import { type AddEntry, addEntryText } from './numberText';

// One way to add a number is a button, several a menu, none nothing.
export function AddNumberControl({ entries, onPick, primary }: { entries: AddEntry[]; onPick: (e: AddEntry) => void; primary: boolean }) {
  if (!entries.length) return null;
  const cls = `button${primary ? ' button-primary' : ''}`;
  if (entries.length === 1) {
    return (
      <button type="button" className={cls} onClick={() => onPick(entries[0])}>
        {t('numbers.addNumber')}
      </button>
    );
  }
  return (
    <span className="add-number-menu">
      <Menu
        label={t('numbers.addNumber')}
        triggerContent={`${t('numbers.addNumber')} ▾`}
        items={entries.map((e) => ({ ...addEntryText(e), onSelect: () => onPick(e) }))}
      />
    </span>
  );
}
