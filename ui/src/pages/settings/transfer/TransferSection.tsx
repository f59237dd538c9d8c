import { t } from '../../../i18n';
import { ExportCard } from './ExportCard';
import { ImportCard } from './ImportCard';

export function TransferSection() {
  return (
    <>
      <p className="row-hint">{t('transfer.intro')}</p>
      <div className="transfer-cards">
        <ExportCard />
        <ImportCard />
      </div>
    </>
  );
}
