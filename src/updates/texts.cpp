/*
 * Holds the updater's user-facing messages, each with a lookup key and its wording in Romanian,
 * English, Italian and Spanish. The languages are told apart by position alone, so a new text must
 * keep that order. update_error_message chooses among the first six by the kind of failure; the
 * others are used where a package is saved, read or requested. A "{}" marks the place of the
 * argument given to i18n::tr, so all four wordings of a text need the same placeholders.
 */
#include "updates/texts.hpp"

namespace corvane::updates::texts {

CORVANE_TEXT(kManifestMissing, "updates.manifest_missing",
             "Nu am găsit pe server informațiile despre ultima versiune. Încearcă mai târziu.",
             "The latest version's details weren't found on the server. Try again later.",
             "Sul server non ci sono le informazioni sull'ultima versione. Riprova più tardi.",
             "No se han encontrado en el servidor los datos de la última versión. Inténtalo más tarde.");
// Also shown for timeouts, because a check or download that fails past its deadline is turned into
// a network failure.
CORVANE_TEXT(kServerUnreachable, "updates.server_unreachable",
             "Serverul de actualizări nu răspunde sau nu există conexiune la internet. Încearcă mai târziu.",
             "The update server isn't responding or there's no internet connection. Try again later.",
             "Il server degli aggiornamenti non risponde o manca la connessione a internet. Riprova più tardi.",
             "El servidor de actualizaciones no responde o no hay conexión a internet. Inténtalo más tarde.");
CORVANE_TEXT(kNoPackageForSystem, "updates.no_package_for_system",
             "Versiunea nouă nu are încă un kit pentru acest sistem.",
             "The new version doesn't have a package for this system yet.",
             "La nuova versione non ha ancora un pacchetto per questo sistema.",
             "La nueva versión aún no tiene un paquete para este sistema.");
CORVANE_TEXT(kBadSignature, "updates.bad_signature",
             "Kitul descărcat nu are o semnătură validă, așa că nu a fost instalat.",
             "The downloaded package doesn't have a valid signature, so it wasn't installed.",
             "Il pacchetto scaricato non ha una firma valida, quindi non è stato installato.",
             "El paquete descargado no tiene una firma válida, así que no se ha instalado.");
CORVANE_TEXT(kPasswordCancelled, "updates.password_cancelled",
             "Instalarea a fost anulată la cererea parolei de administrator.",
             "The installation was cancelled at the administrator password prompt.",
             "L'installazione è stata annullata alla richiesta della password di amministratore.",
             "La instalación se ha cancelado en la solicitud de la contraseña de administrador.");
// The fallback for failures without a text of their own. The description is inserted untranslated,
// so it may be in another language than the sentence around it.
CORVANE_TEXT(kUpdateFailed, "updates.update_failed", "Actualizarea nu a reușit: {}", "The update didn't work: {}",
             "L'aggiornamento non è riuscito: {}", "La actualización no ha funcionado: {}");
CORVANE_TEXT(kKitSaveFailed, "updates.kit_save_failed", "Nu am putut salva kitul descărcat: {}",
             "The downloaded package couldn't be saved: {}", "Non è stato possibile salvare il pacchetto scaricato: {}",
             "No se ha podido guardar el paquete descargado: {}");
// Returned as an invalid-input error when an install is requested with updates off.
CORVANE_TEXT(kNotConfigured, "updates.not_configured", "Acest build nu are actualizări configurate.",
             "This build has no updates configured.", "Questa build non ha aggiornamenti configurati.",
             "Esta compilación no tiene actualizaciones configuradas.");
// Used when an install begins with no pending release or no recorded package path. A path whose
// file can't be opened gives the next text instead.
CORVANE_TEXT(kKitMissing, "updates.kit_missing", "Kitul descărcat lipsește; caută din nou actualizări.",
             "The downloaded package is missing; check for updates again.",
             "Il pacchetto scaricato manca; cerca di nuovo gli aggiornamenti.",
             "Falta el paquete descargado; vuelve a buscar actualizaciones.");
// The placeholder takes the system's error message, such as "No such file or directory".
CORVANE_TEXT(kKitUnreadable, "updates.kit_unreadable", "Kitul descărcat nu mai poate fi citit: {}",
             "The downloaded package can no longer be read: {}", "Il pacchetto scaricato non si può più leggere: {}",
             "El paquete descargado ya no se puede leer: {}");

}  // namespace corvane::updates::texts
