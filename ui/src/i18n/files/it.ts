// Browser mode's stand-ins for the file manager.
export const filesIt = {
  shownTitle: 'Posizione del file',
  shownText: 'In modalità browser Corvane non può aprire il gestore dei file. Il percorso:',
  copy: 'Copia il percorso',
  copied: 'Percorso copiato.',
  copyFailed: 'Impossibile copiare il percorso.',
};
