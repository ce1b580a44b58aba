// The generated job's preview: the PNG, or the SVG after the page's sanitiser (the backend's SVG
// is data, and nothing unsanitised reaches the DOM).

import { useMemo } from 'react';
import { sanitizeSvg } from '../frame/sanitize';
import type { Preview } from './results';

export function PreviewView({ preview, display }: { preview?: Preview; display: 'svg' | 'png' | 'none' }) {
  const svg = preview ? preview.exactSvg || preview.svg : '';
  const clean = useMemo(() => (display === 'svg' && svg ? sanitizeSvg(svg) : ''), [display, svg]);
  if (!preview || display === 'none') {
    return (
      <div className="flex h-full items-center justify-center text-sm opacity-60" data-testid="job-preview-empty">
        Generate G-code to see the preview.
      </div>
    );
  }
  if (display === 'png' && preview.png) {
    return (
      <img
        src={preview.png}
        alt="G-code preview"
        className="h-full w-full object-contain"
        data-testid="job-preview-png"
      />
    );
  }
  return (
    <div
      className="flex h-full w-full items-center justify-center [&>svg]:max-h-full [&>svg]:max-w-full"
      data-testid="job-preview-svg"
      dangerouslySetInnerHTML={{ __html: clean }}
    />
  );
}
