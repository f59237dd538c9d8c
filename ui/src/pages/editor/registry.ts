import type { ComponentType } from 'react';
import type { AgentInput, NumberRecord } from '../../core/records';
import type { PreviewState } from './preview';
import type { ErrorMap } from './validate';

// What every tab, strip and side panel of the editor is given.
export interface EditorPartProps {
  // null for an agent not saved yet
  agentId: string | null;
  agent: AgentInput;
  saved: AgentInput | null;
  update: (change: (draft: AgentInput) => AgentInput) => void;
  errors: ErrorMap;
  preview: PreviewState;
  numbers: NumberRecord[];
  // A navigation that the leave guard may hold back.
  go: (path: string) => void;
}

export type TabId = 'general' | 'tools' | 'webhooks' | 'after' | 'advanced' | 'privacy' | 'stats';
export const TAB_ORDER: readonly TabId[] = ['general', 'tools', 'webhooks', 'after', 'advanced', 'privacy', 'stats'];

export interface TabDot {
  label: string;
  tooltip: string;
}

export interface EditorTab {
  id: TabId;
  labelKey: string;
  component: ComponentType<EditorPartProps>;
  // Shown only for a saved agent.
  savedOnly?: boolean;
  // A mark beside the tab's name (the red dot of a failed run).
  useDot?: (agentId: string | null) => TabDot | null;
}

export type SlotName = 'strip' | 'side';
export interface EditorSlot {
  id: string;
  order: number;
  component: ComponentType<EditorPartProps>;
}

const tabs = new Map<TabId, EditorTab>();
const slots: Record<SlotName, EditorSlot[]> = { strip: [], side: [] };

// Each tab registers itself; the strip shows them in the fixed order.
export function registerEditorTab(tab: EditorTab): void {
  tabs.set(tab.id, tab);
}

// The engine strip (over every tab) and the side column's panels.
export function registerEditorSlot(slot: SlotName, part: EditorSlot): void {
  const list = slots[slot].filter((p) => p.id !== part.id);
  list.push(part);
  list.sort((a, b) => a.order - b.order);
  slots[slot] = list;
}

export function editorTabs(saved: boolean): EditorTab[] {
  return TAB_ORDER.map((id) => tabs.get(id)).filter((tab): tab is EditorTab => !!tab && (saved || !tab.savedOnly));
}

export function editorSlots(slot: SlotName): EditorSlot[] {
  return slots[slot];
}

// The tab named in the address, or General when it names none shown.
export function openTab(param: string | null, shown: readonly EditorTab[]): TabId {
  return shown.some((tab) => tab.id === param) ? (param as TabId) : 'general';
}
