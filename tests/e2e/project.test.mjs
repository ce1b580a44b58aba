// Projects in the running application: a photo and an SVG in a processing group, turned and
// mirrored, saved as a project with a description, reopened from the recent list after a
// restart, and saved again unchanged.
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { answerFileDialog, byTestId, callInPage, dispatch, importImage, importSvg, objectCount, startApp, waitForNotice } from './helpers.mjs';

const PNG =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';
const SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20" viewBox="0 0 40 20"><rect width="40" height="20"/></svg>';

// Save As from the menu, the path typed into the chooser.
async function saveAs(browser, path) {
  await dispatch(browser, 'menu:action', { type: 'file.saveProjectAs' });
  await answerFileDialog('^Save Laser Project$', path);
}

const stored = (path) => {
  const { createdAt: _c, modifiedAt: _m, name: _n, ...rest } = JSON.parse(readFileSync(path, 'utf8'));
  // An SVG object comes back from its markup; the picture shown is drawn from it again.
  for (const img of rest.images) if (img.svgMarkup) delete img.imageBase64;
  return rest;
};

test('a project is saved, reopened from the recent list after a restart, and comes back the same', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'quorvel-project-'));
  const first = join(dir, 'Coasters.lproj');
  let browser = await startApp();
  try {
    await importImage(browser, PNG);
    await importSvg(browser, SVG);
    // The SVG burns with a processing group of its own.
    await (await byTestId(browser, 'processing-group-add')).click();
    await (await byTestId(browser, 'processing-assign')).selectByAttribute('value', 'group-1');
    await (await byTestId(browser, 'project-details-toggle')).click();
    await (await byTestId(browser, 'project-description')).setValue('Oak coasters, set of two');
    await dispatch(browser, 'menu:action', { type: 'edit.rotateCW' });
    await dispatch(browser, 'menu:action', { type: 'edit.flipHorizontal' });
    await saveAs(browser, first);
    await waitForNotice(browser, 'Project saved: Coasters');
  } finally {
    await browser.deleteSession();
  }
  const saved = stored(first);
  assert.equal(saved.images.length, 2);
  assert.equal(saved.images[1].rotation, 270, 'turned, then mirrored');
  assert.equal(saved.images[1].scaleX, -1);
  assert.match(saved.images[1].svgMarkup, /<rect/);
  assert.ok(saved.images[1].originalRatio > 1.9 && saved.images[1].originalRatio < 2.1, 'the original ratio is kept');
  assert.match(saved.images[0].imageBase64, /^data:image\/png;base64,/);
  assert.equal(saved.description, 'Oak coasters, set of two');
  assert.equal(saved.processingProfiles.length, 1);
  assert.equal(saved.images[1].processingGroupId, saved.processingProfiles[0].id);
  assert.equal(saved.images[0].processingGroupId, undefined);

  browser = await startApp();
  try {
    const recent = await callInPage(browser, 'GetRecentProjects');
    assert.ok(recent.ok && recent.value.some((p) => p.path === first), 'the project is in the recent list');
    await dispatch(browser, 'menu:action', { type: 'file.openRecentProject', path: first });
    await waitForNotice(browser, 'Project loaded: Coasters');
    assert.equal(await objectCount(browser), 2);
    const again = join(dir, 'Again.lproj');
    await saveAs(browser, again);
    await waitForNotice(browser, 'Project saved: Again');
    assert.deepEqual(stored(again), saved);
  } finally {
    await browser.deleteSession();
  }
});
