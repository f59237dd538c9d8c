// Carrier status retries: while a condition lasts (a failed status, an
// account connected with an error) the status is loaded again after 30 s,
// 60 s, 120 s, 240 s, then every 300 s; once the condition ends the count
// starts again from 30 s.
export const RETRY_FIRST_MS = 30_000;
export const RETRY_MAX_MS = 300_000;

export function retryDelay(k: number): number {
  return Math.min(RETRY_FIRST_MS * 2 ** k, RETRY_MAX_MS);
}

export class RetryLoop {
  private k = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private active = false;
  private stopped = false;

  constructor(private readonly reload: () => Promise<unknown>) {}

  // Tells the loop whether the condition holds now.
  update(active: boolean): void {
    this.active = active;
    if (!active) {
      this.clear();
      this.k = 0;
    } else if (!this.timer) {
      this.schedule();
    }
  }

  stop(): void {
    this.stopped = true;
    this.clear();
  }

  private clear(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  private schedule(): void {
    if (this.stopped) return;
    const delay = retryDelay(this.k);
    this.timer = setTimeout(() => {
      this.k++;
      void this.reload()
        .catch(() => undefined)
        .then(() => {
          this.timer = null;
          if (this.active) this.schedule();
        });
    }, delay);
  }
}
