import { Badge } from '../../blocks/controls';
import { t } from '../../i18n';
import { resultBadge } from './labels';
import type { CallRecord } from './types';

export function ResultCell({ call, failedAfter }: { call: CallRecord; failedAfter?: boolean | null }) {
  const b = resultBadge(call);
  return (
    <span className="result-cell">
      <span title={b.title}><Badge tone={b.tone}>{b.label}</Badge></span>
      {b.title ? <span className="muted result-reason">{b.title}</span> : null}
      {failedAfter ? <AfterCallFailedTag /> : null}
    </span>
  );
}

export function AfterCallFailedTag() {
  return <span className="tag tag-danger" title={t('calls.afterFailedTitle')}>{t('calls.afterFailed')}</span>;
}

