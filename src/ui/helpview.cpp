/*
 * Lays out the help page once, in the constructor, as three cards: the récolement with its
 * reference links, a guide in titled steps, and the server software with its project link. Running
 * text is pieced together as HTML from e() for plain passages and b() for bold ones, then shown by
 * richParagraph(). Links do not go into that HTML: linkList() makes a separate label for each,
 * tied to the context's link opener. Nothing is refreshed afterwards, so a change of text or links
 * needs a new HelpView.
 */
#include "ui/helpview.h"

#include "ui/links.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QDesktopServices>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

// Serves as the constructor's default argument; a caller may pass other links instead. The braces
// follow the order of the struct's fields: first the list of references, shown in this order, then
// the single project link. Each entry is a label followed by its address.
HelpLinks HelpLinks::defaults()
{
    return {
        {
            {QStringLiteral("Le plan de récolement décennal (Ministère de la Culture)"),
             QStringLiteral("https://www.culture.gouv.fr/thematiques/musees/pour-les-professionnels/conserver-et-gerer-les-collections/le-recolement-des-collections")},
            {QStringLiteral("Informatisation réglementaire des collections (Ministère de la Culture)"),
             QStringLiteral("https://www.culture.gouv.fr/thematiques/musees/pour-les-professionnels/conserver-et-gerer-les-collections/l-informatisation-des-collections")},
            {QStringLiteral("Récolement (Wikipédia)"), QStringLiteral("https://fr.wikipedia.org/wiki/R%C3%A9colement")},
        },
        {QStringLiteral("collectiveaccess.org"), QStringLiteral("https://collectiveaccess.org/")},
    };
}

// Our own fixed texts with bold and italic passages: the only rich text of the interface.
static QLabel *richParagraph(const QString &html, const char *kind, QWidget *parent)
{
    // The text is read as HTML, so whatever is passed in must already have gone through e() or
    // b(). A raw ampersand or angle bracket would be taken as markup and could swallow part of the
    // sentence.
    auto *l = new QLabel(parent);
    // Set explicitly because Qt's automatic detection may take a passage without tags for plain
    // text, and would then show escaped characters as their entities.
    l->setTextFormat(Qt::RichText);
    l->setText(html);
    l->setWordWrap(true);
    // This replaces the label's default flags, which let links be clicked. A link written inside
    // such a paragraph would not respond; links belong in linkList().
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A null kind leaves the property unset, so no style rule that selects on it applies.
    if (kind)
        l->setProperty("kind", QString::fromLatin1(kind));
    return l;
}

// A heading that wraps: on a narrow window it must not widen the page.
static QLabel *heading(const QString &text, QWidget *parent)
{
    QLabel *l = plainLabel(text, "heading", parent);
    l->setWordWrap(true);
    return l;
}

// Escaping comes first and the tags are added around the result, so the tags stay markup while the
// text cannot become any. Passing an already escaped or already bold string would escape it a
// second time and show the tags on screen.
static QString b(const QString &t) { return QStringLiteral("<b>") + t.toHtmlEscaped() + QStringLiteral("</b>"); }
static QString e(const QString &t) { return t.toHtmlEscaped(); }

// Stacks the links with a thin line between neighbours. Layout spacing is zero, so the distance
// comes from the 10 pixel margins above and below each entry, and the line sits midway between two
// links. An empty list gives an empty widget.
static QWidget *linkList(const QList<HelpLink> &links, LinkOpener &opener, QWidget *parent)
{
    auto *w = new QWidget(parent);
    w->setObjectName(QStringLiteral("linkList"));
    auto *v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    for (int k = 0; k < links.size(); ++k) {
        auto *entry = new QWidget(w);
        auto *ev = new QVBoxLayout(entry);
        ev->setContentsMargins(0, 10, 0, 10);
        // The arrow is part of the visible label only; the address is set separately below.
        auto *link = new LinkLabel(links[k].label + QStringLiteral(" ↗"), opener, entry);
        link->setObjectName(QStringLiteral("helpLink"));
        link->setUrl(links[k].url);
        link->setExternal(true);
        // Long labels wrap for the same reason as the headings: they must not force the page wider
        // than a narrow window.
        link->setWordWrap(true);
        // Hands the label a way to open the address with the desktop's own handler, usually the
        // default browser.
        link->setFallback([](const QString &url) { QDesktopServices::openUrl(QUrl(url)); });
        ev->addWidget(link);
        v->addWidget(entry);
        // No line follows the last entry: three links get two lines, after k = 0 and k = 1, and a
        // single link gets none.
        if (k + 1 < links.size()) {
            auto *line = new QFrame(w);
            line->setFixedHeight(1);
            // The colour is written into the style sheet when the list is built; a later change of
            // theme::border would not reach this line.
            line->setStyleSheet(QStringLiteral("background: %1;").arg(theme::css(theme::border)));
            v->addWidget(line);
        }
    }
    return w;
}

HelpView::HelpView(UiContext &ctx, HelpLinks links, QWidget *parent) : Screen(parent)
{
    setObjectName(QStringLiteral("HelpView"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *page = new Page(this);
    outer->addWidget(page);
    // Takes the height left over, so the page stays at the top of a tall window instead of being
    // stretched.
    outer->addStretch(1);

    auto *first = new Card(page);
    auto *fb = first->body();
    fb->addWidget(heading(QStringLiteral("Le récolement dans les Musées de France"), first));
    fb->addSpacing(10);
    // The pieces are joined without separators. A space beside a bold passage therefore has to be
    // inside one of the neighbouring literals, as at the end of the text before the first b().
    fb->addWidget(richParagraph(
        e(QStringLiteral("Le récolement est l’opération de vérification, sur pièce et sur place, de la présence et de l’état des "
                         "biens inscrits à l’inventaire d’un musée. Pour les Musées de France, il est "))
            + b(QStringLiteral("obligatoire au moins tous les dix ans")) + e(QStringLiteral(" (récolement décennal). Il s’organise en "))
            + b(QStringLiteral("campagnes")) + e(QStringLiteral(" — par salle, collection ou thème — donnant lieu à une "))
            + b(QStringLiteral("fiche par objet")) + e(QStringLiteral(" récolé puis à un procès-verbal.")),
        nullptr, first));
    fb->addSpacing(10);
    auto *note = plainLabel(QStringLiteral("Tallivo sert à mener le récolement avec CollectiveAccess : il montre l’avancement "
                                           "des campagnes et permet de remplir, objet par objet, les fiches de récolement, "
                                           "enregistrées directement sur le serveur du musée."),
                            "smallMuted", first);
    // This sentence is long and would otherwise ask for its full width on one line.
    note->setWordWrap(true);
    fb->addWidget(note);
    fb->addSpacing(22);
    fb->addWidget(sectionTitle(QStringLiteral("Pour en savoir plus"), first));
    fb->addSpacing(10);
    fb->addWidget(linkList(links.references, ctx.links, first));
    page->addCard(first);

    // What a registrar needs on the day: the walk, the scanner, working offline, the report.
    page->column()->addSpacing(16 - theme::cardGap);
    auto *guide = new Card(page);
    guide->setObjectName(QStringLiteral("helpGuide"));
    auto *gb = guide->body();
    gb->addWidget(heading(QStringLiteral("Mode d’emploi"), guide));
    // Each pair holds a title in plain text and a body already in HTML, so only the body goes to
    // richParagraph(). The bold passages quote buttons and marks of other screens, and the
    // shortcuts are quoted too. They are literals with no tie to those screens, so renaming a
    // button or changing a shortcut there means changing it here as well.
    const std::pair<QString, QString> steps[] = {
        {QStringLiteral("Avant de partir"),
         e(QStringLiteral("Touchez ")) + b(QStringLiteral("Rafraîchir les données")) +
             e(QStringLiteral(" sur le tableau de bord pendant que le réseau est là : les campagnes, leurs fiches et les "
                              "photos des objets sont alors gardées sur le poste."))},
        {QStringLiteral("La tournée"),
         e(QStringLiteral("Ouvrez la campagne et choisissez le ")) + b(QStringLiteral("Lieu")) +
             e(QStringLiteral(" où vous êtes : la liste montre les objets attendus là. Un objet trouvé sans anomalie : ")) +
             b(QStringLiteral("Présent, RAS")) +
             e(QStringLiteral(" sur sa fiche (Ctrl+Entrée), ou plusieurs fiches cochées dans la liste à la fois. Sinon, "
                              "remplissez la fiche (présence, localisation, état, marquage), puis ")) +
             b(QStringLiteral("Enregistrer les modifications")) +
             e(QStringLiteral(" (Ctrl+S). Alt+→ passe à la fiche suivante de la liste, filtres compris ; ")) +
             b(QStringLiteral("Retour")) + e(QStringLiteral(" remonte à la campagne."))},
        {QStringLiteral("Le lecteur de codes-barres"),
         e(QStringLiteral("Scannez l’étiquette d’un objet : sa fiche s’ouvre, même si vous étiez en train d’écrire une "
                          "remarque (elle reste telle que vous l’avez tapée). Avec ")) +
             b(QStringLiteral("Récolement au scanner")) +
             e(QStringLiteral(" sur la campagne, chaque objet scanné est enregistré « Présent, RAS » aussitôt ; un objet "
                              "attendu ailleurs est noté trouvé au lieu choisi, un code inconnu peut devenir une fiche "
                              "« à inventorier », et ")) + b(QStringLiteral("Fin du lieu")) +
             e(QStringLiteral(" montre ce qui n’a pas été vu. Sans lecteur, tapez le numéro dans la recherche (Ctrl+F ou /)."))},
        {QStringLiteral("Sans réseau"),
         e(QStringLiteral("Dans une réserve sans connexion, continuez : les fiches déjà chargées restent lisibles, et une "
                          "saisie que le serveur n’a pas reçue est gardée sur le poste, marquée ")) +
             b(QStringLiteral("non envoyé")) +
             e(QStringLiteral(". Elle part d’elle-même à la prochaine connexion réussie, ou avec ")) + b(QStringLiteral("Réessayer")) +
             e(QStringLiteral(". Ne quittez pas le musée sans avoir vu disparaître ces marques."))},
        {QStringLiteral("Le procès-verbal"),
         e(QStringLiteral("Sur la page de la campagne, ")) + b(QStringLiteral("Procès-verbal (brouillon)")) +
             e(QStringLiteral(" enregistre un PDF : chiffres de la campagne, objets manquants, détruits ou à inscrire à "
                              "l’inventaire. Relisez-le, complétez-le et faites-le signer ; ")) +
             b(QStringLiteral("Exporter (CSV)")) + e(QStringLiteral(" donne les fiches pour un tableur."))},
    };
    // Array order is display order. The 14 pixels above a title against 4 below keep it visibly
    // attached to its own text.
    for (const auto &[title, text] : steps) {
        gb->addSpacing(14);
        gb->addWidget(sectionTitle(title, guide));
        gb->addSpacing(4);
        gb->addWidget(richParagraph(text, nullptr, guide));
    }
    page->addCard(guide);

    // Must come before addCard() to land between the two cards. The spacer is 16 less
    // theme::cardGap, the same as above the guide, so the two gaps stay equal.
    page->column()->addSpacing(16 - theme::cardGap);
    auto *second = new Card(page);
    auto *sb = second->body();
    sb->addWidget(heading(QStringLiteral("À propos de CollectiveAccess"), second));
    sb->addSpacing(10);
    sb->addWidget(richParagraph(
        b(QStringLiteral("CollectiveAccess"))
            + e(QStringLiteral(" est un logiciel libre de gestion et de description des collections, conçu pour les "
                               "musées, archives et institutions patrimoniales. Il gère des données très structurées et multilingues, "
                               "des médias et leurs métadonnées, et s’adapte à de nombreux standards de catalogage.")),
        nullptr, second));
    sb->addSpacing(10);
    sb->addWidget(richParagraph(e(QStringLiteral("Tallivo lit les campagnes et les fiches de récolement et enregistre les saisies "
                                                 "par les ")) + b(QStringLiteral("services web"))
                                    + e(QStringLiteral(" de CollectiveAccess (recherche, lecture et écriture des fiches), avec le "
                                                       "compte saisi dans les Paramètres.")),
                                nullptr, second));
    sb->addSpacing(10);
    // The lone project link is wrapped in a list to reuse linkList(); with one entry no dividing
    // line is drawn.
    sb->addWidget(linkList({links.project}, ctx.links, second));
    page->addCard(second);
    page->column()->addStretch(1);
}
