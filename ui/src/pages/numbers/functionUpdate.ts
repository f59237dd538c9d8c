import { toast } from '../../blocks/toasts';
import { command } from '../../core/api';
import { t } from '../../i18n';
import { reportFailure, type StepReport } from './stepReport';

// Publishes the Twilio function again; the notice tells how it went.
export async function updateTwilioFunction(): Promise<void> {
  try {
    const report = await command<StepReport>('twilio_sip_update_function');
    if (report.ok) toast.success(t('numbers.banner.done'));
    else toast.error(reportFailure(report, t('numbers.banner.fallback')), { title: t('numbers.banner.failed') });
  } catch (e) {
    toast.error(e, { title: t('numbers.banner.failed') });
  }
}
