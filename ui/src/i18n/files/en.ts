// Browser mode's stand-ins for the file manager.
export const filesEn = {
  shownTitle: 'File location',
  shownText: "In browser mode Corvane can't open the file manager. The path:",
  copy: 'Copy path',
  copied: 'Path copied.',
  copyFailed: "Couldn't copy the path.",
};
