import { Badge } from '../../blocks/controls';
import { errorText } from '../../core/api';
import { t } from '../../i18n';
import { TelnyxCard } from './carriers/TelnyxCard';
import { TwilioCard } from './carriers/TwilioCard';
import { ZadarmaCard } from './carriers/ZadarmaCard';
import { generic } from './numberText';
import { TrunkRow } from './sip/TrunkRow';
import type { NumbersWorld } from './world';

export function ConnectionsCard({ world, twilioDetails, onTwilioDetails }: { world: NumbersWorld; twilioDetails: boolean | null; onTwilioDetails: (open: boolean) => void }) {
  const trunks = generic(world.accounts);
  const tw = world.twilio.data;
  const any = !!tw?.connected || !!world.telnyx.data?.connected || !!world.zadarma.data?.connected || trunks.length > 0;
  return (
    <section className="card connections-card">
      <h2>{t('numbers.connections.title')}</h2>
      {world.twilio.error !== undefined ? (
        <div className="connection-row" role="alert">
          <span className="square-badge" aria-hidden="true">
            TW
          </span>
          <div className="connection-text">
            <div className="connection-name">{t('numbers.connections.twilioRow')}</div>
            <div className="row-error">{errorText(world.twilio.error)}</div>
          </div>
          <Badge tone="danger">{t('numbers.connections.check')}</Badge>
          <button type="button" className="button button-small" onClick={world.twilio.reload}>
            {t('common.state.tryAgain')}
          </button>
        </div>
      ) : null}
      {tw?.connected ? <TwilioCard world={world} status={tw} details={twilioDetails} onDetails={onTwilioDetails} /> : null}
      {world.telnyx.data?.connected ? <TelnyxCard world={world} status={world.telnyx.data} /> : null}
      {world.zadarma.data?.connected ? <ZadarmaCard world={world} status={world.zadarma.data} /> : null}
      {trunks.map((a) => (
        <TrunkRow key={a.id} account={a} status={world.sip[a.id]} world={world} />
      ))}
      {!any && world.twilio.error === undefined ? (
        <div className="empty-state connections-empty">
          <h3>{t('numbers.connections.emptyTitle')}</h3>
          <p>{t('numbers.connections.emptyText')}</p>
          <button type="button" className="button button-primary" onClick={() => world.openConnect()}>
            {t('numbers.addConnection')}
          </button>
        </div>
      ) : null}
    </section>
  );
}
