// The icon of a material, category or operation key, from the page's icon set.
import { Briefcase, CircleHelp, Cog, Diamond, FileText, Pencil, Ruler, Scissors, Shirt, TreePine, type LucideIcon } from 'lucide-react';
import type { IconKey } from './icons';

const ICONS: Record<IconKey, LucideIcon> = {
  wood: TreePine,
  acrylic: Diamond,
  leather: Briefcase,
  paper: FileText,
  fabric: Shirt,
  metal: Cog,
  other: CircleHelp,
  engrave: Pencil,
  cut: Scissors,
  score: Ruler,
};

/** An unknown or empty key draws the "other" icon. */
export function MaterialIcon({ icon, className = 'h-4 w-4' }: { icon: string | undefined; className?: string }) {
  const Icon = ICONS[(icon ?? '') as IconKey] ?? ICONS.other;
  return <Icon className={className} aria-hidden="true" data-icon={icon && icon in ICONS ? icon : 'other'} />;
}
