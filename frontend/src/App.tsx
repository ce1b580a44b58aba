// The page: the frame (layout, start-up, notices, dialogs) with the screens mounted in its slots.
// Screens: the design canvas goes into `centre`, job preparation into `toolbar` and `right`.
import { useEffect, useState } from 'react';
import { callOnce, errorText, pageDrawn, waitForBackend } from './backend';
import { registerFrameActions } from './frame/defaults';
import { runAction } from './frame/actions';
import { DesignCanvas } from './canvas';
import Layout from './frame/Layout';
import Notices from './frame/Notices';
import WorkingStatus from './frame/WorkingStatus';
import PdfRejectedDialog, { pdfRejection } from './frame/PdfRejectedDialog';
import TemplateOverflowDialog from './job/TemplateOverflowDialog';
import { startPage } from './frame/startup';
import { markStart } from './frame/startmarks';
import { closeWindow, connectProjects, updateWhenSafe } from './project/wiring';
import UnsavedDialog from './frame/UnsavedDialog';
import { activeView, machine } from './frame/state';
import { useStore } from './frame/store';
import { usePref } from './prefs/prefs';
import { ChannelFields } from './job/ChannelFields';
import { JobPanel } from './job/JobPanel';
import { MaterialButton } from './materials/MaterialDialog';
import { TemplateScreens } from './templates/TemplateDialogs';
import { ProjectDetails } from './project/ProjectDetails';
import { TestGridScreen } from './testgrid/TestGridDialog';
import { JobPreviewPane } from './job/JobPreviewPane';
import { MachinePanel } from './machine/MachinePanel';
import { useJobDesign } from './job/useJobDesign';
import { AssistantButton } from './assistant/AssistantChat';
import { MultiImagePicker } from './picker/MultiImagePicker';
import { RdPanel } from './rd/RdPanel';
import { SettingsButton } from './settings/SettingsDialog';

function useDocumentTheme() {
  const [theme] = usePref('theme');
  const [reduceMotion] = usePref('reduceMotion');
  useEffect(() => {
    document.documentElement.dataset.theme = theme;
    document.documentElement.classList.toggle('reduce-motion', reduceMotion);
  }, [theme, reduceMotion]);
}

function StatusLine() {
  const m = useStore(machine);
  const [showGrid] = usePref('showGrid');
  return (
    <>
      <span data-testid="machine-profile" data-active-profile-id={m.setup?.profileId ?? ''}>{m.profileError ? 'Machine profiles unavailable' : m.setup ? m.setup.profileName : ''}</span>
      <span data-testid="grid-state">{showGrid ? 'Grid on' : 'Grid off'}</span>
    </>
  );
}

// The job's side of the page follows the design itself, so that a change of the design (an
// import placed, an object moved) renders the panels that show it, not the whole page.
function JobSide() {
  const design = useJobDesign();
  return (
    <>
      <ChannelFields design={design} />
      <JobPanel design={design} />
    </>
  );
}

export default function App() {
  const [version, setVersion] = useState('…');
  const pdfReasons = useStore(pdfRejection);
  const view = useStore(activeView);
  const rdMode = useStore(machine).setup?.controllerMode === 'ruida';
  useDocumentTheme();

  useEffect(() => {
    markStart('rendered');
    pageDrawn();
    const offActions = registerFrameActions();
    const offProjects = connectProjects();
    const stop = startPage({ onPdfRejected: (reasons) => pdfRejection.set(reasons), onCloseRequested: () => void closeWindow() });
    let cancelled = false;
    void waitForBackend().then(async (ready) => {
      if (!ready) return !cancelled && setVersion('offline');
      try {
        const v = await callOnce('GetVersion');
        if (!cancelled) setVersion(v);
      } catch (e) {
        console.warn(`GetVersion: ${errorText(e)}`);
        if (!cancelled) setVersion('?');
      }
      markStart('version');
    });
    return () => {
      cancelled = true;
      stop();
      offProjects();
      offActions();
    };
  }, []);

  return (
    <>
      <Layout
        version={version}
        toolbar={
          <>
            <AssistantButton />
            <SettingsButton />
          </>
        }
        centre={
          <>
            {view === 'preview' && <JobPreviewPane />}
            {/* Kept mounted under the preview so imports and the view survive a switch. */}
            <div className={view === 'preview' ? 'hidden' : 'h-full w-full'}>
              <DesignCanvas />
            </div>
          </>
        }
        right={
          <>
            <ProjectDetails />
            <MaterialButton />
            <div className="flex gap-1 px-1 pb-1">
              <button className="btn btn-sm flex-1" onClick={() => runAction('file.templateManager')} data-testid="open-templates">Templates…</button>
              <button className="btn btn-sm flex-1" onClick={() => runAction('tools.materialTestGrid')} data-testid="open-testgrid">Test grid…</button>
            </div>
            {rdMode ? (
              <RdPanel />
            ) : (
              <>
                <JobSide />
                <MachinePanel />
              </>
            )}
          </>
        }
        status={<StatusLine />}
        onUpdate={updateWhenSafe}
      />
      <PdfRejectedDialog reasons={pdfReasons} onClose={() => pdfRejection.set(null)} />
      <TemplateOverflowDialog />
      <TemplateScreens />
      <TestGridScreen />
      <MultiImagePicker />
      <UnsavedDialog />
      <Notices />
      <WorkingStatus />
    </>
  );
}
