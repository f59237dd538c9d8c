import { useEffect, useRef, useState } from 'react';
import { numbersCantTake, useCantTakeCalls } from '../core/agentReadiness';
import { command } from '../core/api';
import { isStale, useConnection } from '../core/connection';
import { storageGet, storageSet } from '../core/storage';
import { Markup, openExternal } from '../blocks/markup';
import { toast } from '../blocks/toasts';
import { Badge, Spinner } from '../blocks/controls';
import { plural, t } from '../i18n';
import { agentWouldAnswer, availabilityLabel, NUMBER_TONE, orderNumbers } from './availabilityView';
import { navigateAsking } from './router';
import { homePath } from './pages';
import {
  type Availability,
  type AvailabilityNumber,
  availabilityStore,
  bannerState,
  createStore,
  startAvailability,
  startUpdates,
  type UpdateStatus,
  updatesInstall,
  updatesLater,
  updatesStore,
  useStore,
} from './stores';
import { TakeCallsSwitch } from './TakeCallsSwitch';
import { usePillRoom, usePillSqueezed } from './dockRoom';
import { useScrollClearOfDock } from '../blocks/clearOfFocus';
import { openDialogCount } from '../blocks/dialogStack';
import { CallMonitor } from './monitor/CallMonitor';

// The phase text of an update status.
export function phaseText(s: UpdateStatus): string {
  const pct = s.progress === null || s.progress === undefined ? null : Math.round(s.progress);
  switch (s.phase) {
    case 'disabled':
      return t('layout.update.phase.disabled');
    case 'idle':
      return t('layout.update.phase.idle');
    case 'checking':
      return t('layout.update.phase.checking');
    case 'up_to_date':
      return t('layout.update.phase.upToDate');
    case 'available': {
      const line = t('layout.update.available', { version: s.update?.version ?? '' });
      return s.self_install ? line : `${line}. ${t('layout.update.manualHint')}`;
    }
    case 'downloading':
      if (s.install_requested && pct !== null) return t('layout.update.phase.downloadingInstall', { pct });
      if (pct === null) return t('layout.update.phase.downloadingUnknown');
      return t('layout.update.phase.downloading', { pct });
    case 'ready':
      return t('layout.update.phase.ready');
    case 'waiting_for_calls':
      return plural('layout.update.phase.waiting', s.active_calls);
    case 'installing':
      return t('layout.update.phase.installing');
    case 'error':
      return s.error || t('layout.update.failed');
  }
}

export function UpdateBanner() {
  const state = useStore(updatesStore);
  useEffect(() => startUpdates(), []);
  const view = bannerState(state);
  if (!state.available || !view || !state.status?.update) return null;
  const s = state.status;
  const installing = s.phase === 'installing';
  return (
    <section className="update-banner card" aria-live="polite">
      <div className="update-title">{t('layout.update.available', { version: s.update!.version })}</div>
      {s.update!.notes ? <Markup text={s.update!.notes} className="update-notes" /> : null}
      {view.busy ? (
        <div className="update-phase">
          {installing ? <Spinner /> : null}
          {phaseText(s)}
        </div>
      ) : null}
      {s.phase === 'downloading' && s.progress !== null ? (
        <div className="meter-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(s.progress)}>
          <span style={{ width: `${Math.round(s.progress)}%` }} />
        </div>
      ) : null}
      {view.failed ? <div className="update-error selectable">{s.error || t('layout.update.failed')}</div> : null}
      {!s.self_install ? <div className="update-hint">{t('layout.update.manualHint')}</div> : null}
      {installing ? null : (
        <div className="update-actions">
          <button type="button" className="button" onClick={() => void updatesLater().catch(() => {})}>
            {t('layout.update.later')}
          </button>
          {view.busy ? null : s.self_install ? (
            <button
              type="button"
              className="button button-primary"
              onClick={() => void updatesInstall().catch((e) => toast.error(e, { title: t('layout.update.failed') }))}
            >
              {t('layout.update.updateNow')}
            </button>
          ) : (
            <button type="button" className="button button-primary" onClick={() => s.download_page && openExternal(s.download_page)}>
              {t('layout.update.download')}
            </button>
          )}
        </div>
      )}
    </section>
  );
}

const compactStore = createStore<boolean>(storageGet('corvane.availability.compact') === '1');
let reminded = false;

export function AvailabilityIndicator() {
  const { record, available } = useStore(availabilityStore);
  // Folded to its dot by choice, or while a bar at the page's foot needs
  // the room.
  const chosenCompact = useStore(compactStore);
  const squeezed = usePillSqueezed();
  const compact = chosenCompact || squeezed;
  const connection = useConnection().state;
  const down = isStale(connection);
  const [open, setOpen] = useState(false);
  const pillRef = useRef<HTMLButtonElement>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  usePillRoom(pillRef, available, !compact);
  const known = useCantTakeCalls();
  const cantTake = numbersCantTake(record?.numbers.filter(agentWouldAnswer), known);
  const onBackup = numbersCantTake(record?.numbers.filter(agentWouldAnswer), known, true);

  useEffect(() => {
    void startAvailability().then((first) => {
      if (first && !first.takes_calls && !reminded) {
        reminded = true;
        toast.info(t('layout.availability.reminder'), { reword: () => t('layout.availability.reminder') });
      }
    });
  }, []);

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && openDialogCount() === 0) {
        setOpen(false);
        pillRef.current?.focus();
      }
    };
    const onDown = (e: PointerEvent) => {
      const target = e.target as Element;
      if (panelRef.current?.contains(target) || pillRef.current?.contains(target)) return;
      if (target.closest?.('.dialog-overlay')) return;
      setOpen(false);
    };
    document.addEventListener('keydown', onKey);
    document.addEventListener('pointerdown', onDown);
    return () => {
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('pointerdown', onDown);
    };
  }, [open]);

  if (!available) return null;
  // Nothing the record says holds while the program doesn't answer.
  const view = down ? { label: t('layout.connection.pill'), tone: 'neutral', pulse: false } : availabilityLabel(record, cantTake.length, onBackup.length);
  return (
    <div className="availability">
      {open ? <AvailabilityPanel record={record} label={view.label} cantTake={cantTake} onBackup={onBackup} panelRef={panelRef} onClose={() => setOpen(false)} compact={chosenCompact} /> : null}
      <button
        ref={pillRef}
        type="button"
        className={`pill tone-${view.tone}${view.pulse ? ' pulse' : ''}`}
        aria-expanded={open}
        aria-label={compact ? view.label : undefined}
        title={compact ? view.label : undefined}
        onClick={() => setOpen((o) => !o)}
      >
        <span className="dot" aria-hidden="true" />
        {compact ? null : <span className="pill-label">{view.label}</span>}
      </button>
    </div>
  );
}

function AvailabilityPanel({
  record,
  label,
  cantTake,
  onBackup,
  panelRef,
  onClose,
  compact,
}: {
  record: Availability | null;
  label: string;
  cantTake: { number: AvailabilityNumber; name: string; reason: string }[];
  onBackup: { number: AvailabilityNumber; name: string; reason: string }[];
  panelRef: React.RefObject<HTMLDivElement | null>;
  onClose: () => void;
  compact: boolean;
}) {
  const [retrying, setRetrying] = useState(false);
  const takes = record ? record.takes_calls : true;
  const go = (path: string) => {
    onClose();
    navigateAsking(path);
  };
  const retry = async () => {
    setRetrying(true);
    try {
      const r = await command<Availability>('availability_retry');
      if (r && typeof r === 'object' && 'level' in r) availabilityStore.set({ record: r, available: true, fetched: true });
    } catch (e) {
      toast.error(e);
    } finally {
      setRetrying(false);
    }
  };
  return (
    <div ref={panelRef} className="availability-panel card" role="region" aria-label={t('layout.availability.panel')}>
      <div className="panel-label">{label}</div>
      <TakeCallsSwitch
        liveCalls={record?.active_calls ?? 0}
        hint={takes ? t('layout.availability.hintOn') : t('layout.availability.hintOff')}
      />
      {record && record.takes_calls && record.other_devices > 0 ? (
        <div className="warning-note">{t('layout.availability.otherDevices')}</div>
      ) : null}
      {/* Online, the reason says which numbers receive calls: not so while
          an agent of theirs can't take them (said below instead). */}
      {record?.reason && !(record.level === 'online' && cantTake.length) ? <div className="panel-reason selectable">{record.reason}</div> : null}
      {cantTake.length ? (
        <div className="warning-note" data-testid="availability-cant-take">
          {plural('layout.availability.cantTakeNote', cantTake.length)}
        </div>
      ) : null}
      {record && record.numbers.length ? (
        <ul className="number-list" aria-label={t('layout.availability.numbers')}>
          {orderNumbers(record.numbers).map((n) => {
            const blocked = cantTake.find((c) => c.number === n);
            const backup = onBackup.find((c) => c.number === n);
            return (
              <li key={String(n.number_id)}>
                <span className="mono">{n.e164}</span> {n.label ? <span>{n.label}</span> : null}{' '}
                {blocked ? (
                  <Badge tone="warning">{t('layout.availability.state.cant_take')}</Badge>
                ) : (
                  <Badge tone={NUMBER_TONE[n.state]}>{t(`layout.availability.state.${n.state}`)}</Badge>
                )}
                <div className="row-hint">
                  {n.agent_name ?? t('layout.availability.noAgent')}
                  {n.path_label ? ` · ${n.path_label}` : ''}
                </div>
                {blocked ? (
                  <div className="row-hint selectable">{t('layout.availability.cantTakeWhy', { agent: blocked.name, reason: blocked.reason })}</div>
                ) : backup ? (
                  <div className="row-hint selectable" data-testid="availability-on-backup">
                    {t('layout.availability.onBackupWhy', { agent: backup.name, reason: backup.reason })}
                  </div>
                ) : n.reason && n.reason !== record.reason ? (
                  <div className="row-hint selectable">{n.reason}</div>
                ) : null}
              </li>
            );
          })}
        </ul>
      ) : null}
      <div className="panel-actions">
        {record && record.level !== 'unconfigured' && record.takes_calls ? (
          <button type="button" className="button" disabled={retrying} onClick={() => void retry()}>
            {t('layout.availability.retry')}
          </button>
        ) : null}
        {record?.action === 'open_dashboard' ? (
          <button type="button" className="button" onClick={() => go(homePath())}>
            {t('layout.availability.openDashboard')}
          </button>
        ) : null}
        <button type="button" className="button" onClick={() => go('/numbers')}>
          {t('layout.availability.openNumbers')}
        </button>
      </div>
      <button
        type="button"
        className="link-button"
        onClick={() => {
          compactStore.set(!compact);
          storageSet('corvane.availability.compact', compact ? '0' : '1');
        }}
      >
        {compact ? t('layout.availability.compactOff') : t('layout.availability.compactOn')}
      </button>
    </div>
  );
}

// The dock floats over the page's bottom right corner: a focused control
// under it is scrolled clear.
export function Dock() {
  const ref = useRef<HTMLDivElement>(null);
  useScrollClearOfDock(ref);
  return (
    <div ref={ref} className="dock">
      <UpdateBanner />
      <CallMonitor />
      <AvailabilityIndicator />
    </div>
  );
}
