import { t } from '../../../i18n';
import { ExportCard } from './ExportCard';
import { ImportCard } from './ImportCard';
import '../../../styles/transfer.css';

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
