import { useEffect, useState } from 'react';
import { command } from './api';
import { currentLang, subscribeLanguage } from '../i18n';

// The local model catalogue from `local_catalog`, loaded once per page load
// and again after a change of language (the core words the names in the
// interface language), shared by every screen that names a model or offers
// one; the names by id come from it. Until it answers (or when it fails)
// screens show the model id.
export interface CatalogModel {
  id: string;
  name: string;
  kind?: 'stt' | 'llm' | 'tts' | string;
  coming_soon?: boolean;
  status?: 'loaded' | 'on_disk' | 'downloading' | 'remote' | 'error' | string;
  progress?: number | null;
  size_bytes?: number;
  ro_quality?: string;
  description?: string;
  speed?: string;
  recommended?: boolean;
  error?: string | null;
}

export interface LocalCatalog {
  models: CatalogModel[];
  names: Record<string, string>;
  used_bytes?: number;
  models_dir?: string;
  // why the catalogue couldn't be read (null when it was)
  error: unknown;
}

let catalog: LocalCatalog | null = null;
let pending: Promise<LocalCatalog> | null = null;
const listeners = new Set<(c: LocalCatalog) => void>();
// The language of the newest request, and its number: an older answer is
// dropped for the newer one's.
let askedIn: string | null = null;
let asked = 0;

function ask(): Promise<LocalCatalog> {
  const seq = ++asked;
  askedIn = currentLang();
  return command<{ models?: CatalogModel[]; used_bytes?: number; models_dir?: string }>('local_catalog').then(
    (c) => {
      if (seq !== asked && pending) return pending;
      const models = Array.isArray(c?.models) ? c.models : [];
      catalog = {
        models, names: Object.fromEntries(models.map((m) => [m.id, m.name])), used_bytes: c?.used_bytes, models_dir: c?.models_dir, error: null,
      };
      for (const l of Array.from(listeners)) l(catalog);
      return catalog;
    },
    (e) => {
      if (seq !== asked && pending) return pending;
      pending = null;
      // A failed second reading keeps the catalogue read before.
      return catalog ?? { models: [], names: {}, error: e };
    },
  );
}

export function loadLocalCatalog(): Promise<LocalCatalog> {
  if (catalog) return Promise.resolve(catalog);
  if (!pending) pending = ask();
  return pending;
}

// Asks again (a model's state changed); the screens holding it follow.
export function refreshLocalCatalog(): Promise<LocalCatalog> {
  pending = ask();
  return pending;
}

export function loadLocalNames(): Promise<Record<string, string>> {
  return loadLocalCatalog().then((c) => c.names);
}

subscribeLanguage(() => {
  if (askedIn !== null && askedIn !== currentLang()) void refreshLocalCatalog();
});

export function useLocalCatalog(): LocalCatalog | null {
  const [value, setValue] = useState<LocalCatalog | null>(catalog);
  useEffect(() => {
    let live = true;
    const follow = (c: LocalCatalog) => live && setValue(c);
    listeners.add(follow);
    void loadLocalCatalog().then(follow);
    return () => {
      live = false;
      listeners.delete(follow);
    };
  }, []);
  return value;
}

export function useLocalNames(): Record<string, string> {
  return useLocalCatalog()?.names ?? EMPTY;
}
const EMPTY: Record<string, string> = {};

// A stage's model as screens name it: the catalogue's name, else the id.
export function modelName(localNames: Record<string, string>, model: string | null | undefined): string | null {
  if (!model) return null;
  return localNames[model] ?? model;
}

export function resetLocalNamesForTests(): void {
  catalog = null;
  pending = null;
  askedIn = null;
}
