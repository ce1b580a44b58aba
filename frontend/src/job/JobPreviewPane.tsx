// The Preview view: the generated job's picture, PNG or SVG, zoomable from the View menu while
// this view is active.

import { useEffect, useState } from 'react';
import { onMenuAction } from '../frame/actions';
import { PreviewView } from './PreviewView';
import { jobStore, useJob } from './useJob';

const ZOOM_STEP = 1.25;

export function JobPreviewPane() {
  const s = useJob();
  const [zoom, setZoom] = useState(1);
  useEffect(() => setZoom(1), [s.revision]);
  useEffect(() => {
    const offs = [
      onMenuAction('view.zoomIn', () => setZoom((z) => Math.min(20, z * ZOOM_STEP))),
      onMenuAction('view.zoomOut', () => setZoom((z) => Math.max(0.1, z / ZOOM_STEP))),
      onMenuAction('view.resetView', () => setZoom(1)),
    ];
    return () => offs.forEach((off) => off());
  }, []);
  const both = !!s.preview && s.preview.png !== '' && (s.preview.exactSvg || s.preview.svg) !== '';
  return (
    <div className="absolute inset-0 overflow-auto bg-base-100" data-testid="job-preview">
      <div className="h-full w-full origin-top-left" style={{ transform: `scale(${zoom})` }}>
        <PreviewView key={s.revision} preview={s.preview} display={s.display} />
      </div>
      {both && (
        <div className="join absolute right-3 top-3">
          <button type="button" className={`btn join-item btn-xs ${s.display === 'png' ? 'btn-active' : ''}`} onClick={() => jobStore.setDisplay('png')}>
            PNG
          </button>
          <button type="button" className={`btn join-item btn-xs ${s.display === 'svg' ? 'btn-active' : ''}`} onClick={() => jobStore.setDisplay('svg')}>
            SVG
          </button>
        </div>
      )}
    </div>
  );
}
