export const AVATAR_COLORS = ['blue', 'green', 'violet', 'amber', 'rose', 'teal', 'slate'] as const;
export type AvatarColor = (typeof AVATAR_COLORS)[number];

// None → "?"; one word → its first two letters; otherwise the first letters
// of the first two words; upper case.
export function initials(name: string | null | undefined): string {
  const words = (name ?? '').trim().split(/\s+/).filter(Boolean);
  if (!words.length) return '?';
  if (words.length === 1) return Array.from(words[0]).slice(0, 2).join('').toUpperCase();
  return (Array.from(words[0])[0] + Array.from(words[1])[0]).toUpperCase();
}

export function avatarMetrics(size = 42): { radius: number; fontSize: number } {
  const fontSize = size >= 46 ? 16 : size <= 36 ? 13 : 14;
  return { radius: size * 0.28, fontSize };
}

export function Avatar({ name, color = 'blue', size = 42 }: { name: string | null | undefined; color?: string; size?: number }) {
  const c = (AVATAR_COLORS as readonly string[]).includes(color) ? color : 'blue';
  const m = avatarMetrics(size);
  return (
    <span
      className="avatar"
      aria-hidden="true"
      style={{
        width: size,
        height: size,
        borderRadius: m.radius,
        fontSize: m.fontSize,
        background: `var(--avatar-${c}-bg)`,
        color: `var(--avatar-${c}-fg)`,
      }}
    >
      {initials(name)}
    </span>
  );
}
