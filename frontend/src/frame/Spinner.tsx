// The spinner shown while work runs. A turning ring: the theme's own spinner animates an SVG mask,
// which the web view paints anew on every frame, and painted on the processor that made each
// frame of the page about five times dearer while it showed (a long import's progress among them).
export function Spinner() {
  return <span className="inline-block h-4 w-4 shrink-0 animate-spin rounded-full border-2 border-current border-t-transparent opacity-70" aria-hidden="true" />;
}
