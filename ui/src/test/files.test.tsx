import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ShownPath } from '../blocks/ShownPath';
import { setBridge } from '../core/bridge';
import { acceptList, chooseFiles, choosePath, currentShownPath, saved, setShownPath, showInFolder } from '../core/files';
import { resetLanguageForTests, switchLanguage } from '../i18n';
import { byText, installBridge, mount, settle, type FakeBridge } from './fakeBridge';

// The bridge of browser mode: the fake's commands plus the file dialogs.
function browserBridge(uploaded: string[], downloads: string[]): FakeBridge {
  const b = installBridge();
  const withFiles = Object.assign(b, {
    mode: 'browser' as const,
    files: {
      upload: async (f: File) => {
        uploaded.push(`${f.name}:${f.size}`);
        return `/data/browser-files/in/x/${f.name}`;
      },
      download: (p: string) => downloads.push(p),
    },
  });
  setBridge(withFiles);
  return b;
}

beforeEach(() => {
  resetLanguageForTests();
  switchLanguage('en');
});
afterEach(() => {
  setBridge(null);
  setShownPath(null);
  document.body.innerHTML = '';
});

describe('file dialogs', () => {
  it('desktop: the shell dialogs answer; a saved file needs no download', async () => {
    const b = installBridge();
    b.on('plugin:dialog|open', () => ['/home/a/x.pdf', '/home/a/y.md']);
    b.on('plugin:dialog|save', () => '/home/a/calls.csv');
    expect(await chooseFiles({ title: 'Choose documents', multiple: true, filters: [{ name: 'Docs', extensions: ['pdf', 'md'] }] })).toEqual(['/home/a/x.pdf', '/home/a/y.md']);
    expect(b.called('plugin:dialog|open')[0].args).toEqual({ options: { title: 'Choose documents', multiple: true, directory: false, filters: [{ name: 'Docs', extensions: ['pdf', 'md'] }] } });
    b.on('plugin:dialog|open', () => null);
    expect(await chooseFiles({ title: 'x' })).toEqual([]);
    expect(await choosePath({ title: 'Export calls', defaultPath: 'calls.csv' })).toBe('/home/a/calls.csv');
    b.on('plugin:opener|reveal_item_in_dir', () => null);
    await showInFolder('/home/a');
    expect(b.called('plugin:opener|reveal_item_in_dir')[0].args).toEqual({ paths: ['/home/a'] });
    expect(currentShownPath()).toBeNull();
  });

  it('browser: the picker takes the filters, the chosen files are uploaded, a saved file is downloaded', async () => {
    const uploaded: string[] = [];
    const downloads: string[] = [];
    const b = browserBridge(uploaded, downloads);
    expect(acceptList([{ name: 'Docs', extensions: ['pdf', '.md'] }])).toBe('.pdf,.md');
    const picked = chooseFiles({ title: 'Choose documents', multiple: true, filters: [{ name: 'Docs', extensions: ['pdf', 'md'] }] });
    const input = document.querySelector('input[type="file"]') as HTMLInputElement;
    expect([input.multiple, input.accept, input.getAttribute('aria-label')]).toEqual([true, '.pdf,.md', 'Choose documents']);
    Object.defineProperty(input, 'files', { value: [new File(['a'], 'Prețuri.md'), new File(['bb'], 'b.pdf')] });
    input.dispatchEvent(new Event('change'));
    expect(await picked).toEqual(['/data/browser-files/in/x/Prețuri.md', '/data/browser-files/in/x/b.pdf']);
    expect(uploaded).toEqual(['Prețuri.md:1', 'b.pdf:2']);
    expect(document.querySelector('input[type="file"]')).toBeNull();
    expect(b.called('plugin:dialog|open')).toEqual([]);

    const cancelled = chooseFiles({ title: 'x' });
    document.querySelector('input[type="file"]')!.dispatchEvent(new Event('cancel'));
    expect(await cancelled).toEqual([]);

    saved('/data/browser-files/out/y/calls.csv');
    expect(downloads).toEqual(['/data/browser-files/out/y/calls.csv']);
  });

  it('browser: "show in folder" shows the path with a copy button', async () => {
    browserBridge([], []);
    const m = await mount(<ShownPath />);
    await showInFolder('/home/ana/.local/share/corvane');
    await settle();
    expect(byText(m.container, 'File location')).not.toBeNull();
    expect(m.container.querySelector('[data-testid="shown-path"]')?.textContent).toBe('/home/ana/.local/share/corvane');
    expect(byText(m.container, 'Copy path')).not.toBeNull();
    m.unmount();
  });
});
