/*
 * Holds the Today item's texts and picks the row for a UI language. The table is constant, and the
 * lookup returns an index into it, not a pointer, so a caller reads the text it needs from
 * kLanguages. The lookup tries a short list of identifiers from most to least specific and takes
 * the first one that some row carries. Its result is a valid index for any input, so it can be
 * used without a range check.
 */
#include "veltra/today/Languages.h"

namespace Veltra::Today {

// English (United States) has to stay in row 0, the last resort of the lookup; the other rows
// ascend by identifier, though the search does not depend on that. Keep the number of rows equal
// to kLanguageRowCount: more would not compile, while fewer would leave rows at the end with null
// texts and identifier 0. Identifiers are unique, and a repeated one would hide the later row.
const LanguageRow kLanguages[kLanguageRowCount] = {
    {u"English (United States)", u"en-us", 0x0409, u"Tap here to launch Palmora™ 3D",
     u"Launching Palmora™ 3D...", u"Unable to start Palmora™ 3D, tap here to try again."},
    {u"Catalan", u"ca-es", 0x0403, u"Prem aquí per iniciar Palmora™ 3D", u"Iniciant Palmora™ 3D...",
     u"No s'ha pogut iniciar Palmora™ 3D. Premeu a prémer aquí per a tornar-ho a provar."},
    {u"Chinese (Taiwan)", u"zh-tw", 0x0404, u"點選此處啟動 Palmora™ 3D", u"正在啟動 Palmora™ 3D...",
     u"無法啟動 Palmora™ 3D。請點選此處再試一次。"},
    {u"Czech", u"cs-cz", 0x0405, u"Klepnutím zde spustíte Palmora™ 3D", u"Spouští se Palmora™ 3D...",
     u"Nelze spustit Palmora™ 3D, klepněte zde, pro nový pokus."},
    {u"Danish", u"da-dk", 0x0406, u"Tryk her for at starte Palmora™ 3D", u"Starter Palmora™ 3D...",
     u"Kan ikke starte Palmora™ 3D, tryk her for at forsøge igen."},
    {u"German (Germany)", u"de-de", 0x0407, u"Tippen Sie hier, um Palmora™ 3D zu starten",
     u"Palmora™ 3D wird gestartet...",
     u"Palmora™ 3D kann nicht gestartet werden; tippen Sie hier, um es erneut zu versuchen."},
    {u"Greek", u"el-gr", 0x0408, u"Πιέστε εδώ για να εκτελέσετε το Palmora™ 3D",
     u"Εκτέλεση του Palmora™ 3D...",
     u"Αδύνατη η έναρξη του Palmora™ 3D, πιέστε εδώ για να προσπαθήσετε ξανά."},
    {u"Spanish (Traditional)", u"es-es_tradnl", 0x040A, u"Puntee aquí para iniciar Palmora™ 3D",
     u"Iniciando Palmora™ 3D...", u"No se puede iniciar Palmora™ 3D; puntee aquí para intentarlo de nuevo."},
    {u"Finnish", u"fi-fl", 0x040B, u"Käynnistä Palmora™ 3D tästä napauttamalla",
     u"Käynnistetään Palmora™ 3D...",
     u"Palmora™ 3D:tä ei voitu käynnistää. Napauta tätä yrittääksesi uudelleen."},
    {u"French (France)", u"fr-fr", 0x040C, u"Appuyez ici pour lancer Palmora™ 3D",
     u"Lancement de Palmora™ 3D...", u"Impossible de démarrer Palmora™ 3D, appuyez ici pour recommencer."},
    {u"Hungarian", u"hu-hu", 0x040E, u"A Palmora™ 3D indításához koppintson ide",
     u"A Palmora™ 3D indítása...",
     u"A Palmora™ 3D nem indítható, az ismételt próbálkozáshoz koppintson ide."},
    {u"Italian (Italy)", u"it-it", 0x0410, u"Toccare qui per eseguire Palmora™ 3D",
     u"Avvio Palmora™ 3D in corso...", u"Impossibile avviare Palmora™ 3D, toccare qui per riprovare."},
    {u"Japanese", u"ja-jp", 0x0411, u"ここをタップして Palmora™ 3D を起動",
     u"Palmora™ 3D を起動しています...",
     u"Palmora™ 3D を起動できません。ここをタップしてもう一度お試しください。"},
    {u"Korean", u"ko-kr", 0x0412, u"Palmora™ 3D를 시작하려면 여기를 누르십시오", u"Palmora™ 3D 시작 중...",
     u"Palmora™ 3D를 시작할 수 없습니다. 다시 시도하려면 여기를 누르십시오."},
    {u"Dutch (Netherlands)", u"nl-nl", 0x0413, u"Tik hier om Palmora™ 3D te openen",
     u"Palmora™ 3D wordt gestart...", u"Kan Palmora™ 3D niet starten, tik hier om nogmaals te proberen."},
    {u"Norwegian (bokmal)", u"nb-no", 0x0414, u"Bank her for å starte Palmora™ 3D", u"Starter Palmora™ 3D...",
     u"Kan ikke starte Palmora™ 3D. Bank her for å prøve på nytt."},
    {u"Polish", u"pl-pl", 0x0415, u"Wskazanie uruchamia Palmora™ 3D", u"Trwa uruchamianie Palmora™ 3D...",
     u"Nie można uruchomić Palmora™ 3D, stuknij tutaj, aby spróbować ponownie."},
    {u"Portuguese (Brazil)", u"pt-br", 0x0416, u"Toque aqui para iniciar o Palmora™ 3D",
     u"Iniciando o Palmora™ 3D...",
     u"Não é possível iniciar o Palmora™ 3D, toque aqui para tentar novamente."},
    {u"Romanian", u"ro-ro", 0x0418, u"Apăsaţi aici pentru a porni Palmora™ 3D", u"Se porneşte Palmora™ 3D...",
     u"Imposibil de pornit Palmora™ 3D, apăsaţi aici pentru a încerca din nou."},
    {u"Russian", u"ru-ru", 0x0419, u"Нажмите здесь, чтобы запустить Palmora™ 3D", u"Запуск Palmora™ 3D...",
     u"Не удается запустить Palmora™ 3D, нажмите здесь, чтобы повторить попытку."},
    {u"Slovak", u"sk-sk", 0x041B, u"Klepnutím sem spustite Palmora™ 3D", u"Spúšťa sa Palmora™ 3D...",
     u"Palmora™ 3D nemožno spustiť, klepnutím sem to skúste znova."},
    {u"Swedish", u"sv-se", 0x041D, u"Tryck här om du vill starta Palmora™ 3D", u"Startar Palmora™ 3D...",
     u"Det går inte att starta Palmora™ 3D. Tryck här om du vill försöka igen."},
    {u"Turkish", u"tr-tr", 0x041F, u"Palmora™ 3D'yi başlatmak için burayı tıklatın",
     u"Palmora™ 3D başlatılıyor...", u"Palmora™ 3D başlatılamıyor, tekrar denemek için burayı tıklatın."},
    {u"Chinese (PRC)", u"zh-cn", 0x0804, u"轻击此处启动 Palmora™ 3D", u"正在启动 Palmora™ 3D...",
     u"无法启动 Palmora™ 3D，轻击此处重试。"},
    {u"English (British)", u"en-gb", 0x0809, u"Tap here to launch Palmora™ 3D", u"Launching Palmora™ 3D...",
     u"Unable to start Palmora™ 3D, tap here to try again."},
    {u"Portuguese (Portugal)", u"pt-pt", 0x0816, u"Toque aqui para abrir o Palmora™ 3D",
     u"A abrir o Palmora™ 3D...",
     u"Não foi possível iniciar o Palmora™ 3D, toque aqui para tentar novamente."},
    {u"Spanish (Modern)", u"es-es", 0x0C0A, u"Puntee aquí para iniciar Palmora™ 3D",
     u"Iniciando Palmora™ 3D...", u"No se puede iniciar Palmora™ 3D; puntee aquí para intentarlo de nuevo."},
};

int SelectLanguageRow(LANGID uiLanguage) {
    constexpr LANGID kEnglishUS = 0x0409;
    // A LANGID keeps the primary language in its low 10 bits and the sublanguage above them.
    // German (Switzerland), 0x0807, is not in the table; its primary part, 0x007, is not either,
    // so the third candidate, 0x0409, decides and the result is row 0. The cast is needed because
    // & yields an int, which the braces would refuse to narrow.
    const LANGID candidates[] = {uiLanguage, static_cast<LANGID>(uiLanguage & 0x3FF), kEnglishUS};
    // The candidates form the outer loop so that an exact match in a late row wins over a fallback
    // in an early one. Portuguese (Portugal), 0x0816, is found at row 25 in the first pass; with
    // the loops swapped, row 0 would match kEnglishUS before that row was reached.
    for (LANGID candidate : candidates) {
        for (int row = 0; row < kLanguageRowCount; ++row)
            if (kLanguages[row].langId == candidate) return row;
    }
    // Reached when no row carries 0x0409 either, so the result stays a valid index even if the
    // English row's identifier is changed.
    return 0;
}

}  // namespace Veltra::Today
