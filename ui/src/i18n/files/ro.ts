// Browser mode's stand-ins for the file manager.
export const filesRo = {
  shownTitle: 'Locul fișierului',
  shownText: 'În modul browser Corvane nu poate deschide managerul de fișiere. Calea:',
  copy: 'Copiază calea',
  copied: 'Calea a fost copiată.',
  copyFailed: 'Calea nu a putut fi copiată.',
};
