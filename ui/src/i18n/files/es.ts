// Browser mode's stand-ins for the file manager.
export const filesEs = {
  shownTitle: 'Ubicación del archivo',
  shownText: 'En el modo navegador Corvane no puede abrir el gestor de archivos. La ruta:',
  copy: 'Copiar la ruta',
  copied: 'Ruta copiada.',
  copyFailed: 'No se pudo copiar la ruta.',
};
