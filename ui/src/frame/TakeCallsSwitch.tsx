import { type ReactNode, useState } from 'react';
import { Confirm } from '../blocks/Dialog';
import { Switch } from '../blocks/controls';
import { toast } from '../blocks/toasts';
import { useSettings } from '../core/settings';
import { plural, t } from '../i18n';

// "Take calls on this computer": `auto_answer`, on until the settings
// arrive; turning it off during live calls asks first.
export function TakeCallsSwitch({
  liveCalls,
  label,
  hint,
  message,
}: {
  liveCalls: number;
  label?: ReactNode;
  hint?: ReactNode;
  // The confirmation's text; by default it counts the live calls.
  message?: ReactNode;
}) {
  const { settings, update } = useSettings();
  const [saving, setSaving] = useState(false);
  const [asking, setAsking] = useState(false);
  const on = settings ? settings.auto_answer : true;

  const save = async (value: boolean) => {
    setSaving(true);
    try {
      await update({ auto_answer: value });
      toast.info(value ? t('layout.availability.onToast') : t('layout.availability.offToast'));
    } catch (e) {
      toast.error(e, { title: t('layout.availability.switchFailed') });
    } finally {
      setSaving(false);
      setAsking(false);
    }
  };

  return (
    <>
      <Switch
        label={label ?? t('layout.availability.takeCalls')}
        hint={hint}
        checked={on}
        disabled={!settings || saving}
        onChange={(value) => {
          if (!value && liveCalls > 0) setAsking(true);
          else void save(value);
        }}
      />
      <Confirm
        open={asking}
        title={t('layout.availability.stopTitle')}
        message={message ?? plural('layout.availability.stopMessage', liveCalls)}
        confirmLabel={t('layout.availability.stopConfirm')}
        danger
        busy={saving}
        onConfirm={() => void save(false)}
        onCancel={() => setAsking(false)}
      />
    </>
  );
}
