import { useEffect, useState } from 'react';
import { command } from './api';

// The display names of the local models by id, from `local_catalog`; loaded
// once per page load and shared by every screen that names a model. Until
// it answers (or when it fails) screens show the model id.
export interface CatalogModel {
  id: string;
  name: string;
}

let names: Record<string, string> | null = null;
let pending: Promise<Record<string, string>> | null = null;

export function loadLocalNames(): Promise<Record<string, string>> {
  if (names) return Promise.resolve(names);
  if (!pending) {
    pending = command<{ models?: CatalogModel[] }>('local_catalog').then(
      (c) => {
        names = Object.fromEntries((c?.models ?? []).map((m) => [m.id, m.name]));
        return names;
      },
      () => {
        pending = null;
        return {};
      },
    );
  }
  return pending;
}

export function useLocalNames(): Record<string, string> {
  const [value, setValue] = useState<Record<string, string>>(names ?? {});
  useEffect(() => {
    let live = true;
    void loadLocalNames().then((n) => live && setValue(n));
    return () => {
      live = false;
    };
  }, []);
  return value;
}

// A stage's model as screens name it: the catalogue's name, else the id.
export function modelName(localNames: Record<string, string>, model: string | null | undefined): string | null {
  if (!model) return null;
  return localNames[model] ?? model;
}

export function resetLocalNamesForTests(): void {
  names = null;
  pending = null;
}
