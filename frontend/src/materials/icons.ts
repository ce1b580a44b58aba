// Material icons as keys of the page's icon set. Older databases carry one emoji per material,
// category and operation; those are read as the matching keys, and the selector draws each key
// with its icon.

export const ICON_KEYS = ['wood', 'acrylic', 'leather', 'paper', 'fabric', 'metal', 'other', 'engrave', 'cut', 'score'] as const;
export type IconKey = (typeof ICON_KEYS)[number];

/** The emoji older databases carry, without their presentation selectors. */
const EMOJI_KEYS: Record<string, IconKey> = {
  '\u{1FAB5}': 'wood', // wood log
  '\u{1F537}': 'acrylic', // large blue diamond
  '\u{1F404}': 'leather', // cow
  '\u{1F4C4}': 'paper', // page facing up
  '\u{1F9F6}': 'fabric', // yarn
  '\u2699': 'metal', // gear
  '\u2753': 'other', // question mark
  '\u270F': 'engrave', // pencil
  '\u2702': 'cut', // scissors
  '\u{1F4CF}': 'score', // straight ruler
};

const PICTOGRAPH = /\p{Extended_Pictographic}|\p{Regional_Indicator}/u;

export const isIconKey = (s: string): s is IconKey => (ICON_KEYS as readonly string[]).includes(s);

/**
 * The key an icon text stands for: a known emoji its key, any other emoji `fallback`; every
 * other text (a key, an empty text, a name of the user's) stays as it is.
 */
export function iconKey(icon: string, fallback: IconKey): string {
  if (!PICTOGRAPH.test(icon)) return icon;
  return EMOJI_KEYS[icon.replace(/[\uFE0E\uFE0F\s]/g, '')] ?? fallback;
}

interface WithIcon {
  icon?: string;
}

function migrated<T extends WithIcon>(map: Record<string, T>, fallback: (entry: T) => IconKey): [Record<string, T>, boolean] {
  let changed = false;
  const out: Record<string, T> = {};
  for (const [key, entry] of Object.entries(map ?? {})) {
    const icon = typeof entry?.icon === 'string' ? iconKey(entry.icon, fallback(entry)) : entry?.icon;
    if (icon !== entry?.icon) {
      changed = true;
      out[key] = { ...entry, icon };
    } else {
      out[key] = entry;
    }
  }
  return [out, changed];
}

/**
 * A database with every emoji icon replaced by its key (a material's unknown emoji takes its
 * category's key); nothing else changes. `changed` says whether any icon was an emoji.
 */
export function migrateIcons<
  D extends { materials: Record<string, WithIcon & { category?: string }>; categories: Record<string, WithIcon>; operations: Record<string, WithIcon> },
>(db: D): { db: D; changed: boolean } {
  const [categories, c1] = migrated(db.categories, () => 'other');
  const [operations, c2] = migrated(db.operations, () => 'other');
  const [materials, c3] = migrated(db.materials, (m) => {
    const k = categories[m.category ?? '']?.icon ?? '';
    return isIconKey(k) ? k : 'other';
  });
  if (!c1 && !c2 && !c3) return { db, changed: false };
  return { db: { ...db, categories, operations, materials }, changed: true };
}
