// Which way a drop-down of the canvas's tool strip opens: toward the side with room. The work
// area clips what runs past its edge, so a list opened at the strip's right end would be cut
// off, and focusing into the hidden part would scroll the whole work area sideways.
import { useState, type FocusEvent } from 'react';

interface Span {
  left: number;
  right: number;
}

/**
 * True when a list `width` wide, opened at the start of `box`, would run past the end of `clip`
 * while one that ends with `box` fits; a list that fits neither way opens at the start.
 */
export function opensAtEnd(box: Span, width: number, clip: Span): boolean {
  return box.left + width > clip.right && box.right - width >= clip.left;
}

// The nearest box that clips `el` sideways; the window when none does.
function clipSpan(el: HTMLElement): Span {
  for (let p = el.parentElement; p; p = p.parentElement) {
    if (getComputedStyle(p).overflowX !== 'visible') return p.getBoundingClientRect();
  }
  return { left: 0, right: window.innerWidth };
}

/** The class and focus handler of a ".dropdown" box: measured each time it opens. */
export function useDropdownSide(): { className: string; onFocus: (e: FocusEvent<HTMLElement>) => void } {
  const [end, setEnd] = useState(false);
  return {
    className: end ? 'dropdown dropdown-end' : 'dropdown',
    onFocus: (e) => {
      const box = e.currentTarget;
      const list = box.querySelector<HTMLElement>('.dropdown-content');
      if (list) setEnd(opensAtEnd(box.getBoundingClientRect(), list.offsetWidth, clipSpan(box)));
    },
  };
}
