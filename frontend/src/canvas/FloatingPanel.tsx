// A panel floating over the canvas that the user drags by its title bar; it keeps its place
// (stored per panel) and stays inside the canvas when the window shrinks.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { GripHorizontal } from 'lucide-react';
import { getPanelPosition, setPanelPosition, type PanelPosition } from '../prefs/prefs';

/** A position that keeps a panel of `size` wholly inside `box` where it fits, its title bar always. */
export function clampPanel(pos: PanelPosition, size: { width: number; height: number }, box: { width: number; height: number }): PanelPosition {
  const left = Math.min(Math.max(0, box.width - size.width), Math.max(0, pos.left));
  const top = Math.min(Math.max(0, box.height - Math.min(size.height, 32)), Math.max(0, pos.top));
  return { left, top };
}

export function FloatingPanel({ panelKey, title, fallback, children }: {
  panelKey: string; title: ReactNode; fallback: PanelPosition; children: ReactNode;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<PanelPosition>(() => getPanelPosition(panelKey) ?? fallback);
  const drag = useRef<{ dx: number; dy: number } | null>(null);
  const fit = (p: PanelPosition): PanelPosition => {
    const el = ref.current;
    const parent = el?.offsetParent as HTMLElement | null;
    if (!el || !parent) return p;
    return clampPanel(p, { width: el.offsetWidth, height: el.offsetHeight }, { width: parent.clientWidth, height: parent.clientHeight });
  };
  useEffect(() => {
    setPos((p) => fit(p));
    const onResize = () => setPos((p) => fit(p));
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return (
    <div ref={ref} className="absolute z-10" style={{ left: pos.left, top: pos.top }} data-testid={`floating-${panelKey}`}>
      <div
        className="flex cursor-move select-none items-center gap-1 rounded-t-box bg-base-300 px-2 py-0.5 text-xs font-semibold"
        onPointerDown={(e) => {
          drag.current = { dx: e.clientX - pos.left, dy: e.clientY - pos.top };
          (e.target as HTMLElement).setPointerCapture?.(e.pointerId);
        }}
        onPointerMove={(e) => {
          if (drag.current) setPos(fit({ left: e.clientX - drag.current.dx, top: e.clientY - drag.current.dy }));
        }}
        onPointerUp={(e) => {
          if (!drag.current) return;
          // The place where the pointer let go: the last move may not have been drawn yet.
          const p = fit({ left: e.clientX - drag.current.dx, top: e.clientY - drag.current.dy });
          drag.current = null;
          setPos(p);
          setPanelPosition(panelKey, p);
        }}
        data-testid={`floating-${panelKey}-handle`}
      >
        <GripHorizontal size={12} /> {title}
      </div>
      {children}
    </div>
  );
}
