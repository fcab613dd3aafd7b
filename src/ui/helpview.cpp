#include "ui/helpview.h"

#include "ui/links.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QDesktopServices>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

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
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::RichText);
    l->setText(html);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (kind)
        l->setProperty("kind", QString::fromLatin1(kind));
    return l;
}

static QString b(const QString &t) { return QStringLiteral("<b>") + t.toHtmlEscaped() + QStringLiteral("</b>"); }
static QString i(const QString &t) { return QStringLiteral("<i>") + t.toHtmlEscaped() + QStringLiteral("</i>"); }
static QString e(const QString &t) { return t.toHtmlEscaped(); }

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
        auto *link = new LinkLabel(links[k].label + QStringLiteral(" ↗"), opener, entry);
        link->setObjectName(QStringLiteral("helpLink"));
        link->setUrl(links[k].url);
        link->setExternal(true);
        link->setWordWrap(true);
        link->setFallback([](const QString &url) { QDesktopServices::openUrl(QUrl(url)); });
        ev->addWidget(link);
        v->addWidget(entry);
        if (k + 1 < links.size()) {
            auto *line = new QFrame(w);
            line->setFixedHeight(1);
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
    outer->addStretch(1);

    auto *first = new Card(page);
    auto *fb = first->body();
    fb->addWidget(plainLabel(QStringLiteral("Le récolement dans les Musées de France"), "heading", first));
    fb->addSpacing(10);
    fb->addWidget(richParagraph(
        e(QStringLiteral("Le récolement est l'opération de vérification, sur pièce et sur place, de la présence et de l'état des "
                         "biens inscrits à l'inventaire d'un musée. Pour les Musées de France, il est "))
            + b(QStringLiteral("obligatoire au moins tous les dix ans")) + e(QStringLiteral(" (récolement décennal). Il s'organise en "))
            + b(QStringLiteral("campagnes")) + e(QStringLiteral(" — par salle, collection ou thème — donnant lieu à une "))
            + b(QStringLiteral("fiche par objet")) + e(QStringLiteral(" récolé puis à un procès-verbal.")),
        nullptr, first));
    fb->addSpacing(10);
    auto *note = plainLabel(QStringLiteral("Cette application permet de consulter, depuis CollectiveAccess, l'avancement des campagnes et "
                                           "les fiches de récolement. Une documentation détaillée sera ajoutée ultérieurement."),
                            "smallMuted", first);
    note->setWordWrap(true);
    fb->addWidget(note);
    fb->addSpacing(22);
    fb->addWidget(sectionTitle(QStringLiteral("Pour en savoir plus"), first));
    fb->addSpacing(10);
    fb->addWidget(linkList(links.references, ctx.links, first));
    page->addCard(first);

    page->column()->addSpacing(16 - theme::cardGap);
    auto *second = new Card(page);
    auto *sb = second->body();
    sb->addWidget(plainLabel(QStringLiteral("À propos de CollectiveAccess"), "heading", second));
    sb->addSpacing(10);
    sb->addWidget(richParagraph(
        b(QStringLiteral("CollectiveAccess"))
            + e(QStringLiteral(" est un logiciel libre et open source de gestion et de description des collections, conçu pour les "
                               "musées, archives et institutions patrimoniales. Il gère des données très structurées et multilingues, "
                               "des médias et leurs métadonnées, et s'adapte à de nombreux standards de catalogage.")),
        nullptr, second));
    sb->addSpacing(10);
    sb->addWidget(richParagraph(e(QStringLiteral("Cette application s'appuie sur ses ")) + b(QStringLiteral("webservices natifs"))
                                    + e(QStringLiteral(" (services ")) + i(QStringLiteral("Auth")) + e(QStringLiteral(", "))
                                    + i(QStringLiteral("Find")) + e(QStringLiteral(", ")) + i(QStringLiteral("Item"))
                                    + e(QStringLiteral(") pour lire les campagnes et fiches de récolement et enregistrer les saisies.")),
                                nullptr, second));
    sb->addSpacing(10);
    sb->addWidget(linkList({links.project}, ctx.links, second));
    page->addCard(second);
    page->column()->addStretch(1);
}
