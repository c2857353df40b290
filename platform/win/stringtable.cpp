// Numbered texts. Kept word for word, odd spelling and quotes included:
// users and documentation quote them.
#include "platform/win/stringtable.h"

#include <unordered_map>

namespace win {
namespace {

// Gives a text by its number from a map that is built once, out of the fixed list below, when the
// first text is asked for. Each row of the list becomes two keys, its own id for the German text
// and id + 1000 for the English one, so StringTableText needs no language argument: the caller
// picks the language by the number. For instance 101 gives "Vorschau" and 1101 gives "Preview".
struct Entry {
    int id;
    const char* german;
    const char* english;
};

// The ids have gaps (110, and 126 to 134), and a number in a gap has no text in either language.
// An id must occur once, since the map keeps the first row of a number and drops a later one
// without a word. Ids must also stay clear of another row's id + 1000.
constexpr Entry kEntries[] = {
    {100, "Geschätzte Dateigröße:", "Estimated file size:"},
    {101, "Vorschau", "Preview"},
    {102, "Sie haben bereits", "You have already"},
    {103, "Bild eingelesen", "entered a picture"},
    {104, "Bilder eingelesen", "entered pictures"},
    {105,
     "Ein zweiter Auswahlrahmen konnte nicht erzeugt werden, da nicht genug freie Fläche zur Verfügung steht!",
     "It was not possible to generate a second selection frame because there is not enough space available."},
    {106,
     "Sie haben die Option \"Immer das gesamte Scannfeld scannen\" geändert! Sie müssen das Programm neu starten, "
     "damit die Änderung wirksam wird!",
     "Your have changed the option \"Always scan the whole scanning field\"! You must restart the program to make "
     "the change effective!"},
    {107, "Sie haben bereits Seiten gescannt! Die wollen Sie bestehenden Seiten wirklich löschen?",
     "You have already scanned pages! Do you really want to delete existing pages?"},
    {108, "Das Vorschaubild können Sie nicht löschen!", "You cannot delete the preview picture!"},
    {109, "Bearbeite Kopieauftrag:", "Edit copy order:"},
    {111, "Ein Stempel mit diesem Namen existiert bereits! Überschreiben?",
     "There is already a stamp with this name. Overwrite?"},
    {112, "Systemdatei", "System file"},
    {113, "nicht gefunden!", "not found!"},
    {114, "Sie haben bislang noch keine Bilder eingescannt!", "You have not yet scanned any pictures!"},
    {115, "Drucke Bild: ", "Printing picture:"},
    {116, "Sie haben bislang noch keine Bilder eingescannt!", "You have not yet scanned any pictures!"},
    {117, "Initialisiere Scanner...", "Initialise scanner ..."},
    {118, "Scanne Bildinformationen...", "Scan picture information ..."},
    {119, "Bildinformationen verarbeiten...", "Process picture information ..."},
    {120, "Der Scanvorgang ist fehlgeschlagen!", "The scanning operation has failed!"},
    {121, "Scannvorgang beendet...", "Scanning operation finished..."},
    {122, "Kann keinen Flachbrettscan durchführen!", "Cannot perform flat-bed scan!"},
    {123,
     "Ihr Scanner kann die Fläche im ausgewählten Rahmen nicht scannen! Bitte aktivieren Sie die Option "
     "\"Einstellungen-Immer das gesamte Scanfeld scannen\" und versuchen Sie es erneut!",
     "Your scan cannot scan the area in the selected frame! Activate the option \"Settings - Always Scan the Whole "
     "Scanning Field\" and try again!\""},
    {124,
     "Mit dieser Auswahl würden Original und Kopie ein abweichendes Seitenverhältnis besitzen! Bitte wählen Sie "
     "eine andere Seitengröße!",
     "With this selection original and copy would have a diverging page ratio! Select another page size!"},
    {125, "Sie haben keinen TWAIN-Scannertreiber installiert! Tessolan 2000 benötigt unbedingt einen Scanner!",
     "You have not installed a TWAIN scanner drive! Tessolan 2000 must have a scanner!"},
    {135, "Stempel einfügen", "Insert stamp"},
    {136, "Wußten Sie schon?", "Did you know?"},
};

const std::unordered_map<int, QString>& table()
{
    // Built inside the function, so that even a static object in another file can ask for a text
    // while the program starts; the language lets one thread build it while others wait.
    static const std::unordered_map<int, QString> t = [] {
        std::unordered_map<int, QString> m;
        for (const Entry& e : kEntries) {
            m.emplace(e.id, QString::fromUtf8(e.german));
            // The literals are read as UTF-8, so this source must stay saved in that encoding or
            // the umlauts break.
            m.emplace(e.id + 1000, QString::fromUtf8(e.english));
        }
        return m;
    }();
    return t;
}

}  // namespace

std::optional<QString> StringTableText(int id)
{
    const auto& t = table();
    const auto it = t.find(id);
    // An unknown number is an ordinary answer, kept apart from an empty text.
    if (it == t.end())
        return std::nullopt;
    return it->second;
}

}  // namespace win
