import { useEffect } from 'react';
import { useSettings } from '../../core/settings';
import { liveStore, monitorSettings, startMonitor, useLiveStore, useMonitorAudio } from './monitor';
import { monitorAudio } from './monitorAudio';
import { MonitorPanel } from './MonitorPanel';
import { MonitorPill } from './MonitorPill';
import '../../styles/monitor.css';

// The pill and, when expanded, the panel: shown while the store holds a
// call and either every call is shown or the client is busy.
export function CallMonitor() {
  useLiveStore();
  useSettings();
  const audio = useMonitorAudio();
  useEffect(() => startMonitor(), []);
  const store = liveStore;
  const busy = audio.status !== 'idle';
  if (store.calls.size === 0 || !(monitorSettings().show || busy)) return null;
  const expanded = store.panel.expanded;
  return (
    <div className="monitor">
      {expanded ? <MonitorPanel store={store} audio={audio} client={monitorAudio} onMinimize={() => store.setExpanded(false)} /> : null}
      <MonitorPill store={store} audio={audio} expanded={expanded} onToggle={() => store.setExpanded(!expanded)} />
    </div>
  );
}
