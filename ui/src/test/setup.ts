import { afterEach } from 'vitest';
import { unmountAll } from './fakeBridge';

afterEach(() => unmountAll());
