// The window title: the project name, with " *" while there are unsaved changes. The window
// shell puts "Quorvel - " before it.
export function windowTitleName(projectName: string, unsaved: boolean): string {
  const name = projectName.trim() === '' ? 'Untitled Project' : projectName;
  return unsaved ? `${name} *` : name;
}
