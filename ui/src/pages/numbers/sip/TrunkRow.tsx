import { Badge, Spinner } from '../../../blocks/controls';
import { Menu, type MenuItem } from '../../../blocks/Menu';
import { plural, t } from '../../../i18n';
import type { SipStatus } from '../sipStatus';
import type { SipAccount } from '../types';
import type { NumbersWorld } from '../world';
import { addressLine, badgeState, statusLine } from './trunk';

export function RegBadge({ enabled, status }: { enabled: boolean; status: SipStatus | undefined }) {
  const b = badgeState(enabled, status);
  if (b === 'registered') return <Badge tone="success">{t('numbers.trunk.registered')}</Badge>;
  if (b === 'error') return <Badge tone="danger">{t('numbers.trunk.error')}</Badge>;
  if (b === 'registering')
    return (
      <Badge tone="warning">
        <Spinner /> {t('numbers.trunk.registering')}
      </Badge>
    );
  return <Badge>{t('numbers.trunk.off')}</Badge>;
}

// A SIP connection's row: its address, registration and counts, a badge and
// (for a trunk) its menu; the Twilio-over-SIP row passes its own menu.
export function SipRow({ title, account, status, counts, menu, withUser }: {
  title: string;
  account: SipAccount;
  status: SipStatus | undefined;
  counts: string;
  menu: MenuItem[];
  withUser: boolean;
}) {
  const line = statusLine(status);
  return (
    <div className="connection-row sip-row" data-account-id={account.id}>
      <span className="square-badge" aria-hidden="true">
        SIP
      </span>
      <div className="connection-text">
        <div className="connection-name">{title}</div>
        <div className="muted mono">{addressLine(account.config, withUser)}</div>
        {line ? <div className={status?.state === 'error' ? 'row-error' : 'muted'}>{line}</div> : null}
        <div className="muted">{counts}</div>
      </div>
      <RegBadge enabled={account.enabled} status={status} />
      <Menu items={menu} />
    </div>
  );
}

export function TrunkRow({ account, status, world }: { account: SipAccount; status: SipStatus | undefined; world: NumbersWorld }) {
  const counts = `${plural('numbers.count', account.number_count)} · ${plural('numbers.trunk.channels', account.config.max_calls ?? 0)}`;
  return (
    <SipRow
      title={account.label}
      account={account}
      status={status}
      counts={counts}
      withUser
      menu={[
        { label: t('numbers.trunk.addNumber'), onSelect: () => world.openDid(account) },
        { label: t('numbers.trunk.edit'), onSelect: () => world.openTrunk(account) },
        { label: t('numbers.trunk.delete'), danger: true, onSelect: () => world.deleteTrunk(account) },
      ]}
    />
  );
}
