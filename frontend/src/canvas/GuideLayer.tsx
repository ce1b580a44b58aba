// Template guides drawn over the design: each visible guide's outline, its edge-buffer inset
// (dashed) and its cut-outs. Guides take no clicks; objects under them stay selectable.

import { Circle, Ellipse, Group, Path, Rect } from 'react-konva';
import { absoluteCutout, activeGuide, guideRect, hasEdgeBuffers, type Guide } from './guides';

function Outline({ g, active }: { g: Guide; active: boolean }) {
  const common = {
    stroke: g.strokeColor,
    strokeWidth: active ? g.strokeWidth : Math.max(1, g.strokeWidth / 2),
    strokeScaleEnabled: false,
    fill: g.fillColor && g.fillColor !== 'none' ? g.fillColor : undefined,
    opacity: g.opacity,
    listening: false,
  };
  if (g.pathData && g.viewBoxWidth > 0 && g.viewBoxHeight > 0) {
    return <Path data={g.pathData} x={g.x} y={g.y} scaleX={g.width / g.viewBoxWidth} scaleY={g.height / g.viewBoxHeight} {...common} />;
  }
  if (g.type === 'circle') {
    return <Ellipse x={g.x + g.width / 2} y={g.y + g.height / 2} radiusX={g.width / 2} radiusY={g.height / 2} {...common} />;
  }
  return <Rect x={g.x} y={g.y} width={g.width} height={g.height} {...common} />;
}

export function GuideLayer({ guides }: { guides: readonly Guide[] }) {
  const active = activeGuide(guides)?.guide;
  return (
    <Group listening={false} name="guides">
      {guides.filter((g) => g.visible).map((g) => (
        <Group key={g.id}>
          <Outline g={g} active={g === active} />
          {hasEdgeBuffers(g) && g.role !== 'imageBounds' && (
            <Rect {...guideRect(g, true)} stroke={g.strokeColor} strokeWidth={1} strokeScaleEnabled={false} dash={[6, 4]} opacity={0.8} />
          )}
          {g.cutouts.map((raw, i) => {
            const c = absoluteCutout(g, raw);
            const paint = { stroke: '#dc2626', strokeWidth: 1, strokeScaleEnabled: false, fill: 'rgba(220,38,38,0.12)', dash: g.respectCutouts ? undefined : [3, 3] };
            return c.type === 'circle'
              ? <Circle key={i} x={c.cx} y={c.cy} radius={Math.max(0, c.radius)} {...paint} />
              : <Rect key={i} x={c.x} y={c.y} width={Math.max(0, c.width)} height={Math.max(0, c.height)} {...paint} />;
          })}
        </Group>
      ))}
    </Group>
  );
}
