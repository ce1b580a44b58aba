import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { PreviewView } from './PreviewView';

afterEach(cleanup);

const preview = (svg: string, png = '') => ({ svg, exactSvg: svg, presentationSvg: '', png, pathCount: 1 });

describe('PreviewView', () => {
  it('strips scripts and handlers from the SVG before it reaches the page', () => {
    const hostile =
      '<svg xmlns="http://www.w3.org/2000/svg" onload="window.__hit=1"><script>window.__hit=2</script>' +
      '<a href="javascript:alert(1)"><path d="M0 0L1 1" stroke="red"/></a><foreignObject><div>x</div></foreignObject></svg>';
    render(<PreviewView preview={preview(hostile)} display="svg" />);
    const html = screen.getByTestId('job-preview-svg').innerHTML;
    expect(html).toContain('<path d="M0 0L1 1" stroke="red"');
    expect(html).not.toMatch(/onload|<script|javascript:|foreignObject/i);
    expect((window as unknown as { __hit?: number }).__hit).toBeUndefined();
  });

  it('keeps the embedded picture of a bitmap preview and drops references outside the document', () => {
    const png = 'data:image/png;base64,iVBORw0KGgo=';
    const svg =
      '<svg xmlns="http://www.w3.org/2000/svg">' +
      `<image width="4" height="4" href="${png}"/>` +
      '<image width="4" height="4" href="https://example.com/x.png"/>' +
      '<path d="M0 0L1 1" fill="url(https://example.com/p.svg#g)"/></svg>';
    render(<PreviewView preview={preview(svg)} display="svg" />);
    const root = screen.getByTestId('job-preview-svg');
    const hrefs = Array.from(root.querySelectorAll('image')).map((i) => i.getAttribute('href'));
    expect(hrefs).toEqual([png, null]);
    expect(root.innerHTML).not.toContain('example.com');
  });

  it.each<['svg' | 'png' | 'none', string]>([
    ['png', 'job-preview-png'],
    ['svg', 'job-preview-svg'],
    ['none', 'job-preview-empty'],
  ])('shows %s', (display, testId) => {
    render(<PreviewView preview={preview('<svg/>', 'data:image/png;base64,AA')} display={display} />);
    expect(screen.getByTestId(testId)).toBeTruthy();
  });
});
