// Shown when a file other than an SVG comes in while RD mode is on.
import { ownClose, useModalDialog } from '../frame/modal';
import { useStore } from '../frame/store';
import { rdNonSvgFile } from './placing';

export function RdNonSvgDialog() {
  const file = useStore(rdNonSvgFile);
  const ref = useModalDialog(file !== null);
  const close = () => rdNonSvgFile.set(null);
  return (
    <dialog ref={ref} className="modal" onClose={ownClose(close)} data-testid="rd-non-svg-dialog">
      <div className="modal-box">
        <h3 className="text-lg font-semibold">RD mode takes SVG files only</h3>
        <p className="mt-3 text-sm">
          {file ? `${file} is not an SVG file. ` : ''}The active machine profile is a Ruida controller: its RD files are built
          from one SVG design. Convert the file to SVG, or choose a G-code machine profile to engrave pictures, PDF or DXF files.
        </p>
        <div className="modal-action">
          <button className="btn" onClick={close}>Close</button>
        </div>
      </div>
    </dialog>
  );
}
