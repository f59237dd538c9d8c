// The file dialogs and the file manager as the pages use them. The desktop
// window has native ones (the shell's dialog and opener commands); browser
// mode has none, so there a chosen file is the browser's own picker with
// each file uploaded to the core's staging folder, a saved file is a
// browser download once the core has written it, and "show in folder"
// shows the path with a copy button.
import { bridge } from './bridge';
import { invoke, toApiError } from './api';

export interface FileFilter {
  name: string;
  extensions: readonly string[];
}

export interface OpenOptions {
  title: string;
  multiple?: boolean;
  filters?: FileFilter[];
}

export interface SaveOptions {
  title: string;
  defaultPath: string;
  filters?: FileFilter[];
}

interface BrowserFiles {
  upload(file: File): Promise<string>;
  download(path: string): Promise<void>;
}

function browserFiles(): BrowserFiles | null {
  try {
    const files = (bridge() as { files?: BrowserFiles }).files;
    return files && typeof files.upload === 'function' ? files : null;
  } catch {
    return null;
  }
}

export function inBrowserMode(): boolean {
  try {
    return bridge().mode === 'browser';
  } catch {
    return false;
  }
}

// The picker's accept list: ".csv,.pdf" from the filters' extensions.
export function acceptList(filters: FileFilter[] | undefined): string {
  return (filters ?? []).flatMap((f) => f.extensions.map((e) => `.${e.replace(/^\./, '')}`)).join(',');
}

// The browser's file picker; resolves with the chosen files, none when
// the person closed it.
function pickInBrowser(options: OpenOptions): Promise<File[]> {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.multiple = !!options.multiple;
    const accept = acceptList(options.filters);
    if (accept) input.accept = accept;
    input.setAttribute('aria-label', options.title);
    input.hidden = true;
    const done = (files: File[]) => {
      input.remove();
      resolve(files);
    };
    input.addEventListener('change', () => done(Array.from(input.files ?? [])));
    input.addEventListener('cancel', () => done([]));
    document.body.appendChild(input);
    input.click();
  });
}

// The open dialog: the chosen paths, empty when cancelled. Fails with the
// dialog's or an upload's error.
export async function chooseFiles(options: OpenOptions): Promise<string[]> {
  const files = browserFiles();
  if (files) {
    const picked = await pickInBrowser(options);
    const paths: string[] = [];
    try {
      for (const f of picked) paths.push(await files.upload(f));
    } catch (e) {
      throw toApiError(e);
    }
    return paths;
  }
  const chosen = await invoke<string | string[] | null>('plugin:dialog|open', {
    options: { title: options.title, multiple: !!options.multiple, directory: false, filters: options.filters ?? [] },
  });
  if (chosen === null || chosen === undefined) return [];
  return (Array.isArray(chosen) ? chosen : [chosen]).filter((p) => typeof p === 'string' && p !== '');
}

// The save dialog: the path to write, none when cancelled. In browser mode
// a staging path, handed to the browser by `saved` once written.
export async function choosePath(options: SaveOptions): Promise<string | null> {
  const path = await invoke<string | null>('plugin:dialog|save', { options: { ...options, filters: options.filters ?? [] } });
  return typeof path === 'string' && path !== '' ? path : null;
}

// The file at a path from choosePath is written: in browser mode it now
// goes to the browser as a download.
export function saved(path: string): void {
  void browserFiles()?.download(path);
}

// Whether a written file is left where the person can find it (not sent
// away as a download).
export function savedStaysOnDisk(): boolean {
  return browserFiles() === null;
}

type ShownPathListener = (path: string | null) => void;
const shownPathListeners = new Set<ShownPathListener>();
let shownPath: string | null = null;

export function currentShownPath(): string | null {
  return shownPath;
}
export function onShownPath(fn: ShownPathListener): () => void {
  shownPathListeners.add(fn);
  return () => shownPathListeners.delete(fn);
}
export function setShownPath(path: string | null): void {
  shownPath = path;
  for (const fn of Array.from(shownPathListeners)) fn(path);
}

// "Show in folder": the file manager on the desktop; in browser mode the
// path in a dialog with a copy button.
export async function showInFolder(path: string): Promise<void> {
  if (inBrowserMode()) {
    setShownPath(path);
    return;
  }
  await invoke('plugin:opener|reveal_item_in_dir', { paths: [path] });
}
