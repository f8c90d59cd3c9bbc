#include <gtest/gtest.h>

#include <span>
#include <string>

#include "app/AttachmentReminder.h"

namespace smtpclt::app {

namespace {

struct Case {
    std::string subject;
    std::string body;
    bool speaks;
};

void ExpectAll(std::span<const Case> cases) {
    for (const Case& c : cases)
        EXPECT_EQ(SpeaksOfAttachment(c.subject, c.body), c.speaks)
            << "subject '" << c.subject << "', body '" << c.body << "'";
}

}  // namespace

TEST(SpeaksOfAttachment, FindsTheWordsOfEachLanguageInSubjectOrBody) {
    const Case cases[] = {
        // English
        {"Report attached", "", true},
        {"", "Please find the attachment.", true},
        {"", "Two attachments follow.", true},
        {"", "I attach the minutes.", true},
        {"", "The invoice is enclosed.", true},
        {"", "See the enclosure", true},
        // German
        {"", "Siehe Anhang.", true},
        {"", "Die Datei ist angehängt.", true},
        {"Anlage: Vertrag", "", true},
        {"", "Beigefügt die Rechnung", true},
        // French
        {"", "Voir la pièce jointe.", true},
        {"", "Les pièces jointes sont là.", true},
        {"", "Veuillez trouver ci-joint le devis.", true},
        {"", "la facture ci-jointe", true},
        // Spanish
        {"", "Te envío el archivo adjunto.", true},
        {"Adjunto el informe", "", true},
        {"", "la factura adjunta", true},
        {"", "los documentos adjuntos", true},
        // Italian
        {"", "In allegato il contratto.", true},
        {"", "I file allegati", true},
        {"", "la fattura allegata", true},
        // Dutch
        {"", "Zie bijlage.", true},
        {"", "Het bestand is bijgevoegd.", true},
        // Portuguese
        {"", "Segue em anexo o relatório.", true},
        {"", "Os anexos estão prontos.", true},
        {"", "Arquivo anexado.", true},
        // Japanese, inside a run of characters without blanks
        {"", "資料を添付しました。", true},
        {"添付ファイル", "", true},
    };
    ExpectAll(cases);
}

TEST(SpeaksOfAttachment, IgnoresTheCaseOfAsciiAndAccentedLetters) {
    const Case cases[] = {
        {"", "SEE ATTACHED", true},
        {"", "AttAchMent", true},
        {"", "SIEHE ANHANG", true},
        {"", "DATEI ANGEHÄNGT", true},
        {"", "PIÈCE JOINTE", true},
        {"", "PIÈCES JOINTES", true},
        {"", "BEIGEFÜGT", true},
        {"", "CI-JOINT", true},
        // Without accents, as typed on a keyboard without them.
        {"", "voir piece jointe", true},
    };
    ExpectAll(cases);
}

// Only whole words count; letters with accents belong to a word, digits,
// punctuation and blanks do not.
TEST(SpeaksOfAttachment, MatchesLatinWordsOnlyWhole) {
    const Case cases[] = {
        {"", "The detached house", false},
        {"", "He stayed unattached.", false},
        {"", "The cultural attaché arrived.", false},
        {"", "Attachés of three embassies", false},
        {"", "an enclosedness of spirit", false},
        {"", "Der Anhänger ist voll.", false},
        {"", "Grüße von der Anlagenbauerin", false},
        {"", "Allegatori e allegatrici", false},
        {"", "Anexorable", false},
        {"", "Déattached", false},  // an accented letter just before it
        {"", "The report (attached)", true},
        {"", "\"attached\"", true},
        {"", "«pièce jointe»", true},
        {"", "“attached”", true},
        {"", "see attachment2", true},
        {"", "attached:", true},
        {"", "attached", true},
    };
    ExpectAll(cases);
}

// A French "joint" alone is a seal or a joint, and English "jointly" or
// "joint venture" have nothing to do with mail: only the phrases count.
TEST(SpeaksOfAttachment, FrenchJointCountsOnlyInItsPhrases) {
    const Case cases[] = {
        {"", "Le joint du robinet fuit.", false},
        {"", "Un compte joint", false},
        {"", "We worked jointly.", false},
        {"Joint venture", "", false},
        {"", "Voici la pièce\njointe.", true},
        {"", "pièce   jointe", true},
        {"", "pièce-jointe", true},
    };
    ExpectAll(cases);
}

TEST(SpeaksOfAttachment, QuotedLinesOfAReplyDoNotCount) {
    const Case cases[] = {
        {"Re: Budget", "Thanks!\n\n> See attached.\n", false},
        {"Re: Budget", "Thanks!\r\n>> Two attachments\r\n> follow\r\n", false},
        {"Re: Budget", "> See attached.", false},
        {"Re: Budget", "Danke.\n> Siehe Anhang\n>\n> 添付\n", false},
        {"Re: Budget", "> See attached.\nHere it is attached again.", true},
        {"Re: Budget", "> quote\nAttached.\n> quote", true},
        // Only a ">" at the very start of the line quotes.
        {"Re: Budget", "Values a > b, see attached", true},
        // The subject is never a quote.
        {">attached", "", true},
    };
    ExpectAll(cases);
}

TEST(SpeaksOfAttachment, EmptyAndPlainTextsSpeakOfNone) {
    const Case cases[] = {
        {"", "", false},
        {"Hello", "How are you?\n", false},
        {"\n", "\n\n\r\n", false},
        {"Grüße", "Ça va? ¿Qué tal? 元気ですか。", false},
        // Bytes that are no UTF-8 do not make a word, nor make one fail.
        {"", "\xc3", false},
        {"", "\xff\xfe attached \xc3", true},
        {"",
         "\xe9"
         "attached",
         false},  // a Latin-1 letter before it
    };
    ExpectAll(cases);
}

}  // namespace smtpclt::app
