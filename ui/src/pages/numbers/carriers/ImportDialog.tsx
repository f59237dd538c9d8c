import { useState } from 'react';
import { Dialog } from '../../../blocks/Dialog';
import { Spinner } from '../../../blocks/controls';
import { toast } from '../../../blocks/toasts';
import { command, errorText } from '../../../core/api';
import { useLoader } from '../../../core/loader';
import { t } from '../../../i18n';
import type { CarrierId } from '../types';
import { type NumbersWorld, sipReady } from '../world';

interface CarrierNumber {
  sid?: string;
  id?: string;
  e164: string;
  friendly_name?: string | null;
  voice_url?: string | null;
  connection_name?: string | null;
  sip?: string | null;
  imported: boolean;
}

const LIST = { twilio: 'twilio_list_numbers', telnyx: 'telnyx_list_numbers', zadarma: 'zadarma_list_numbers' } as const;

function detail(carrier: CarrierId, n: CarrierNumber): { text: string; title?: string } {
  if (carrier === 'twilio') {
    const voice = n.voice_url ? t('numbers.import.voice', { url: n.voice_url }) : t('numbers.import.noVoice');
    const name = n.friendly_name && n.friendly_name !== n.e164 ? `${n.friendly_name} · ` : '';
    return { text: name + voice, title: n.voice_url ?? undefined };
  }
  const on = carrier === 'telnyx' ? n.connection_name : n.sip;
  if (on) return { text: t('numbers.import.currentlyOn', { name: on }) };
  return { text: t(carrier === 'telnyx' ? 'numbers.import.noConnection' : 'numbers.import.noLogin') };
}

// A carrier's numbers with "Import" on each; one import at a time.
export function ImportDialog({ carrier, world, onClose }: { carrier: CarrierId; world: NumbersWorld; onClose: () => void }) {
  const list = useLoader(() => command<CarrierNumber[]>(LIST[carrier]), [carrier]);
  const [running, setRunning] = useState<string | null>(null);
  const [done, setDone] = useState<Set<string>>(new Set());
  const keyOf = (n: CarrierNumber) => n.sid ?? n.id ?? n.e164;

  const importOne = async (n: CarrierNumber) => {
    if (running) return;
    const key = keyOf(n);
    setRunning(key);
    try {
      if (carrier === 'twilio') await command('number_import', { sid: n.sid });
      else if (carrier === 'telnyx') await command('telnyx_import_number', { id: n.id });
      else await command('zadarma_import_number', { id: n.id });
      setDone((d) => new Set(d).add(key));
      toast.success(t('numbers.import.done', { number: n.e164 }));
      world.reloadLists();
    } catch (e) {
      toast.error(e, { title: t('numbers.import.failed', { number: n.e164 }) });
    } finally {
      setRunning(null);
    }
  };

  let subtitle: string;
  if (carrier === 'twilio') subtitle = sipReady(world) ? t('numbers.import.twilioSip') : t('numbers.import.twilioTunnel');
  else if (carrier === 'telnyx') subtitle = t('numbers.import.telnyxSubtitle');
  else subtitle = world.zadarma.data?.extension ? t('numbers.import.zadarmaExtension') : t('numbers.import.zadarmaSubtitle');

  let body;
  if (list.error !== undefined && !list.data) {
    body = (
      <p className="row-error" role="alert">
        {errorText(list.error)}
      </p>
    );
  } else if (!list.data) {
    body = (
      <p className="page-loading">
        <Spinner /> {t(`numbers.import.${carrier}Loading`)}
      </p>
    );
  } else if (!list.data.length) {
    body = (
      <div className="empty-state">
        <h3>{t(`numbers.import.${carrier}Empty`)}</h3>
        <p>{t(`numbers.import.${carrier}EmptyText`)}</p>
      </div>
    );
  } else {
    body = (
      <ul className="import-list">
        {list.data.map((n) => {
          const key = keyOf(n);
          const d = detail(carrier, n);
          const imported = n.imported || done.has(key);
          return (
            <li key={key} className="import-row" data-e164={n.e164}>
              <div className="connection-text">
                <div className="cell-main">{n.e164}</div>
                <div className="muted" title={d.title}>
                  {d.text}
                </div>
              </div>
              {imported ? (
                <span className="badge badge-success">{t('numbers.import.imported')}</span>
              ) : (
                <button type="button" className="button button-small" disabled={!!running} aria-busy={running === key || undefined} onClick={() => void importOne(n)}>
                  {running === key ? <span className="spinner" aria-hidden="true" /> : null}
                  {t('numbers.import.import')}
                </button>
              )}
            </li>
          );
        })}
      </ul>
    );
  }
  return (
    <Dialog
      open
      title={t(`numbers.import.${carrier}Title`)}
      subtitle={subtitle}
      onClose={() => {
        if (!running) onClose();
      }}
      footer={
        <button type="button" className="button button-primary" disabled={!!running} onClick={onClose}>
          {t('numbers.import.close')}
        </button>
      }
    >
      {body}
    </Dialog>
  );
}
