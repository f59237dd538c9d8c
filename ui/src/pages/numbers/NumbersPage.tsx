import { useEffect, useMemo, useRef, useState } from 'react';
import { Confirm } from '../../blocks/Dialog';
import { LoadError, Spinner } from '../../blocks/controls';
import { toast } from '../../blocks/toasts';
import { command, errorText } from '../../core/api';
import { type AgentEngine, useAgentsReadiness } from '../../core/agentReadiness';
import { useEvent } from '../../core/events';
import { useLoader } from '../../core/loader';
import { t, useLanguage } from '../../i18n';
import { AddNumberControl } from './AddNumberControl';
import { AddConnectionDialog } from './carriers/AddConnectionDialog';
import { ImportDialog } from './carriers/ImportDialog';
import { ConnectionsCard } from './ConnectionsCard';
import { NumberEditor } from './NumberEditor';
import { NumbersTable } from './NumbersTable';
import { type AddEntry, addEntries, hasConnection, removeText, shownNumber, zadarmaAccount } from './numberText';
import { RetryLoop } from './retry';
import { applyEvent, mergeListed, type SipStatuses } from './sipStatus';
import { NumberOnTrunkDialog } from './sip/NumberOnTrunkDialog';
import { TrunkDialog } from './sip/TrunkDialog';
import { updateTwilioFunction } from './functionUpdate';
import type { AgentBrief, CarrierId, PhoneNumber, SipAccount, TelnyxStatus, TwilioSipStatus, TwilioStatus, ZadarmaStatus } from './types';
import type { NumbersWorld } from './world';
import '../../styles/agents.css';
import '../../styles/calls.css';
import '../../styles/numbers.css';

// Keeps a carrier's status loading again while its condition lasts.
function useRetry(active: boolean, reload: () => void) {
  const ref = useRef<RetryLoop | null>(null);
  const latest = useRef(reload);
  latest.current = reload;
  if (!ref.current) ref.current = new RetryLoop(async () => latest.current());
  useEffect(() => () => ref.current?.stop(), []);
  useEffect(() => ref.current?.update(active), [active]);
}

export function NumbersPage() {
  useLanguage();
  const numbers = useLoader(() => command<PhoneNumber[]>('number_list'), [], ['numbers']);
  const agents = useLoader(() => command<AgentBrief[]>('agent_list'), [], ['agents']);
  const unready = useAgentsReadiness(agents.data as AgentEngine[] | undefined);
  const accounts = useLoader(() => command<SipAccount[]>('sip_account_list'), [], ['numbers']);
  const twilioSip = useLoader(() => command<TwilioSipStatus>('twilio_sip_status'), [], ['numbers']);
  const twilio = useLoader(() => command<TwilioStatus>('twilio_status'), []);
  const telnyx = useLoader(() => command<TelnyxStatus>('telnyx_status'), []);
  const zadarma = useLoader(() => command<ZadarmaStatus>('zadarma_status'), []);

  const [sip, setSip] = useState<SipStatuses>({});
  useEffect(() => {
    if (accounts.data) setSip((held) => mergeListed(held, accounts.data!));
  }, [accounts.data]);
  useEvent<{ account_id?: unknown; status?: SipStatuses[string] }>('sip:status', (p) => setSip((held) => applyEvent(held, p ?? {})));

  useRetry(twilio.error !== undefined || (!!twilio.data?.connected && !!twilio.data.error), twilio.reload);
  useRetry(!!telnyx.data?.connected && !!telnyx.data.error, telnyx.reload);
  useRetry(!!zadarma.data?.connected && !!zadarma.data.error, zadarma.reload);

  const [editing, setEditing] = useState<string | null>(null);
  const [connect, setConnect] = useState<{ form?: CarrierId } | null>(null);
  const [importing, setImporting] = useState<CarrierId | null>(null);
  const [trunk, setTrunk] = useState<{ account: SipAccount | null } | null>(null);
  const [did, setDid] = useState<SipAccount | null>(null);
  const [removing, setRemoving] = useState<PhoneNumber | null>(null);
  const [removeBusy, setRemoveBusy] = useState(false);
  const [deleting, setDeleting] = useState<SipAccount | null>(null);
  const [deleteBusy, setDeleteBusy] = useState(false);
  const [bannerBusy, setBannerBusy] = useState(false);
  const [twilioDetails, setTwilioDetails] = useState<boolean | null>(null);
  const [zadarmaDidPending, setZadarmaDidPending] = useState(false);

  const reloadLists = () => {
    numbers.reload();
    accounts.reload();
    twilioSip.reload();
  };

  // After the first Zadarma connection without API keys, its number dialog
  // opens once its SIP connection is listed.
  useEffect(() => {
    if (!zadarmaDidPending) return;
    const z = zadarmaAccount(accounts.data);
    if (z) {
      setZadarmaDidPending(false);
      setDid(z);
    }
  }, [zadarmaDidPending, accounts.data]);

  const world: NumbersWorld = {
    numbers: numbers.data ?? [],
    agents: agents.data,
    accounts: accounts.data,
    sip,
    twilio,
    telnyx,
    zadarma,
    twilioSip,
    reloadLists,
    openConnect: (form) => setConnect({ form }),
    openImport: (c) => setImporting(c),
    openTrunk: (account) => setTrunk({ account }),
    openDid: (account) => setDid(account),
    deleteTrunk: (account) => setDeleting(account),
  };

  const carriers = { twilio: twilio.data, twilioError: twilio.error, telnyx: telnyx.data, zadarma: zadarma.data, accounts: accounts.data };
  const entries = useMemo(() => addEntries(carriers), [twilio.data, telnyx.data, zadarma.data, accounts.data]); // eslint-disable-line react-hooks/exhaustive-deps
  const connected = hasConnection(carriers);
  const arrived = (l: { data: unknown; error: unknown }) => l.data !== undefined || l.error !== undefined;
  const ready = arrived(numbers) && arrived(twilio) && arrived(accounts) && arrived(telnyx) && arrived(zadarma);

  useEffect(() => {
    if (ready && numbers.data && numbers.data.length) performance.mark('numbers:rows');
  }, [ready, numbers.data]);

  const pickEntry = (e: AddEntry) => {
    if (e.kind === 'trunk') setDid(e.account);
    else setImporting(e.kind);
  };

  const onConnected = (carrier: CarrierId, first: boolean) => {
    setConnect(null);
    if (carrier === 'twilio') {
      twilio.reload();
      setTwilioDetails(true);
      setImporting('twilio');
    } else if (carrier === 'telnyx') {
      telnyx.reload();
      setImporting('telnyx');
    } else {
      zadarma.reload();
      if (first) {
        void command<ZadarmaStatus>('zadarma_status').then(
          (s) => {
            if (s.api_ok) setImporting('zadarma');
            else setZadarmaDidPending(true);
          },
          () => setZadarmaDidPending(true),
        );
      }
    }
    reloadLists();
  };

  const setRoute = async (n: PhoneNumber, route: 'sip' | 'stream') => {
    try {
      await command('number_set_route', { id: n.id, route });
      toast.success(t(route === 'sip' ? 'numbers.route.sipDone' : 'numbers.route.tunnelDone', { number: shownNumber(n) }));
      reloadLists();
    } catch (e) {
      toast.error(e, { title: t('numbers.route.failed') });
    }
  };

  const remove = async () => {
    if (!removing) return;
    setRemoveBusy(true);
    try {
      await command('number_remove', { id: removing.id });
      toast.success(t('numbers.remove.done', { number: shownNumber(removing) }));
      setRemoving(null);
      reloadLists();
    } catch (e) {
      toast.error(e, { title: t('numbers.remove.failed') });
    } finally {
      setRemoveBusy(false);
    }
  };

  const deleteTrunk = async () => {
    if (!deleting) return;
    setDeleteBusy(true);
    try {
      await command('sip_account_delete', { id: deleting.id });
      toast.success(t('numbers.deleteTrunk.done', { name: deleting.label }));
      setDeleting(null);
      reloadLists();
    } catch (e) {
      toast.error(e, { title: t('numbers.deleteTrunk.failed') });
    } finally {
      setDeleteBusy(false);
    }
  };

  const updateFunction = async () => {
    setBannerBusy(true);
    await updateTwilioFunction();
    setBannerBusy(false);
    twilioSip.reload();
  };

  const list = numbers.data;
  const empty = ready && !!list && !list.length && !connected && twilio.error === undefined;
  let body;
  if (numbers.error !== undefined && !list) {
    body = <LoadError title={t('numbers.loadFailed')} error={errorText(numbers.error)} onRetry={numbers.reload} />;
  } else if (!ready || !list) {
    body = (
      <p className="page-loading">
        <Spinner /> {t('numbers.loading')}
      </p>
    );
  } else if (empty) {
    body = (
      <div className="empty-state numbers-empty">
        <h2>{t('numbers.start.title')}</h2>
        <p>{t('numbers.start.text')}</p>
        <button type="button" className="button button-primary" onClick={() => setConnect({})}>
          {t('numbers.addConnection')}
        </button>
      </div>
    );
  } else {
    body = (
      <>
        {twilioSip.data?.ready && twilioSip.data.function_outdated ? (
          <div className="warning-note function-banner" role="status">
            <div>
              <strong>{t('numbers.banner.title')}</strong> {t('numbers.banner.text')}
            </div>
            <button type="button" className="button button-small" disabled={bannerBusy} aria-busy={bannerBusy || undefined} onClick={() => void updateFunction()}>
              {t('numbers.banner.update')}
            </button>
          </div>
        ) : null}
        {list.length ? (
          <NumbersTable
            numbers={list}
            agents={agents.data}
            accounts={accounts.data}
            sipReady={!!twilioSip.data?.ready}
            unready={unready.cantTake}
            onBackup={unready.onBackup}
            onEdit={(n) => setEditing(n.id)}
            onRoute={(n, r) => void setRoute(n, r)}
            onRemove={setRemoving}
          />
        ) : (
          <div className="empty-state">
            <h2>{t('numbers.table.emptyTitle')}</h2>
            {connected ? (
              <>
                <p>{t('numbers.table.emptyText')}</p>
                <AddNumberControl entries={entries} onPick={pickEntry} primary />
              </>
            ) : (
              <>
                <p>{t('numbers.table.emptyNoConnection')}</p>
                <button type="button" className="button button-primary" onClick={() => setConnect({})}>
                  {t('numbers.addConnection')}
                </button>
              </>
            )}
          </div>
        )}
        <ConnectionsCard world={world} twilioDetails={twilioDetails} onTwilioDetails={setTwilioDetails} />
      </>
    );
  }

  const editNumber = editing ? list?.find((n) => n.id === editing) : undefined;
  return (
    <div className="page numbers-page">
      <header className="page-header calls-header">
        <div>
          <h1>{t('numbers.title')}</h1>
          <p className="page-subtitle">{t('numbers.subtitle')}</p>
        </div>
        {ready && list && !empty ? (
          <div className="header-actions">
            <button type="button" className={`button add-connection${connected ? '' : ' button-primary'}`} onClick={() => setConnect({})}>
              {t('numbers.addConnection')}
            </button>
            <AddNumberControl entries={entries} onPick={pickEntry} primary />
          </div>
        ) : null}
      </header>
      {body}
      {editNumber ? <NumberEditor number={editNumber} world={world} onClose={() => setEditing(null)} /> : null}
      {connect ? (
        <AddConnectionDialog
          world={world}
          form={connect.form}
          onClose={() => setConnect(null)}
          onTrunk={() => {
            setConnect(null);
            setTrunk({ account: null });
          }}
          onConnected={onConnected}
        />
      ) : null}
      {importing ? <ImportDialog carrier={importing} world={world} onClose={() => setImporting(null)} /> : null}
      {trunk ? (
        <TrunkDialog
          account={trunk.account}
          onClose={() => setTrunk(null)}
          onSaved={(saved, created) => {
            setTrunk(null);
            reloadLists();
            if (created) setDid(saved);
          }}
        />
      ) : null}
      {did ? (
        <NumberOnTrunkDialog
          account={did}
          onClose={() => setDid(null)}
          onAdded={() => {
            setDid(null);
            reloadLists();
          }}
        />
      ) : null}
      <Confirm
        open={!!removing}
        danger
        title={t('numbers.remove.title', { number: removing ? shownNumber(removing) : '' })}
        message={removing ? removeText(removing) ?? '' : ''}
        confirmLabel={t('numbers.remove.confirm')}
        busy={removeBusy}
        onConfirm={() => void remove()}
        onCancel={() => setRemoving(null)}
      />
      <Confirm
        open={!!deleting}
        danger
        title={t('numbers.deleteTrunk.title', { name: deleting?.label ?? '' })}
        message={t('numbers.deleteTrunk.text')}
        confirmLabel={t('numbers.deleteTrunk.confirm')}
        busy={deleteBusy}
        onConfirm={() => void deleteTrunk()}
        onCancel={() => setDeleting(null)}
      />
    </div>
  );
}
