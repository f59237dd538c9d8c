import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { isolated, Toaster } from '../blocks/Toaster';
import { resetToastsForTests, toast } from '../blocks/toasts';
import { holdRouteChanges, navigate, navigateAsking, useRoutePath } from '../frame/router';
import { resetLanguageForTests, switchLanguage } from '../i18n';
import { mount, settle } from './fakeBridge';

beforeEach(() => {
  resetLanguageForTests();
  switchLanguage('en');
  resetToastsForTests();
});
afterEach(() => {
  document.body.innerHTML = '';
});

// Resolves once the next move in the history has been handled (the
// browser's traversals come as tasks, popstate before hashchange, which a
// held change keeps from the page).
const nextMove = () => new Promise<void>((done) => window.addEventListener('popstate', () => setTimeout(done, 0), { once: true }));

function Shown() {
  return <div data-testid="route">{useRoutePath()}</div>;
}

describe('a held change of route', () => {
  it('Back while a page holds it: the page stays, the hold is asked, and navigating there goes back after all', async () => {
    navigate('/calls');
    navigate('/agents/a1');
    const m = await mount(<Shown />);
    const route = () => m.container.querySelector('[data-testid="route"]')?.textContent;
    expect(route()).toBe('/agents/a1');
    const asked: string[] = [];
    const letGo = holdRouteChanges((to) => {
      asked.push(to);
      return true;
    });
    try {
      // Back: undone at once, the page never leaves the editor.
      await act(async () => {
        const back = nextMove();
        window.history.back();
        await back;
      });
      expect(asked).toEqual(['/calls']);
      expect(route()).toBe('/agents/a1');
      await act(async () => {
        await nextMove();
      });
      expect(window.location.hash).toBe('#/agents/a1');
      expect(route()).toBe('/agents/a1');
      // Leaving: back where the browser was going.
      await act(async () => {
        const gone = nextMove();
        navigate('/calls');
        await gone;
      });
      await settle();
      expect(window.location.hash).toBe('#/calls');
      expect(route()).toBe('/calls');
      expect(asked).toEqual(['/calls']);
    } finally {
      letGo();
    }
  });

  it('a navigation the person asks for passes the hold; one to the same route, or with no hold, goes at once', async () => {
    navigate('/agents/a2');
    const asked: string[] = [];
    const letGo = holdRouteChanges((to) => {
      asked.push(to);
      return true;
    });
    navigateAsking('/numbers');
    expect(asked).toEqual(['/numbers']);
    expect(window.location.hash).toBe('#/agents/a2');
    navigateAsking('/agents/a2');
    expect(asked).toEqual(['/numbers']);
    letGo();
    navigateAsking('/numbers');
    expect(window.location.hash).toBe('#/numbers');
  });
});

describe('text from outside in a notice', () => {
  it('each outside text is isolated where it stands, the rest of the line as it is', async () => {
    const name = '\u202E<b>x</b>';
    const m = await mount(<div>{isolated(`Call from ${name} at 10:00 · from ${name}`, [name])}</div>);
    const div = m.container.firstElementChild!;
    expect(Array.from(div.querySelectorAll('bdi')).map((b) => b.textContent)).toEqual([name, name]);
    expect(div.textContent).toBe(`Call from ${name} at 10:00 · from ${name}`);
    // Nothing from outside: the text alone.
    expect(isolated('plain', undefined)).toBe('plain');
    expect(isolated('plain', ['absent'])).toEqual(['plain']);
  });

  it('a notice keeps its caller isolated in its title, message and meta line', async () => {
    const m = await mount(<Toaster />);
    await act(async () => {
      toast.info('The call from +40 700 wasn’t answered.', { title: 'Call +40 700', meta: 'today · from +40 700', outside: ['+40 700'] });
    });
    const t = m.container.querySelector('.toast')!;
    for (const part of ['.toast-title', '.toast-message', '.toast-meta']) {
      expect(t.querySelector(`${part} bdi`)?.textContent).toBe('+40 700');
    }
  });
});
