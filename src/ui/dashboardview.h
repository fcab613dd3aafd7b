#pragma once
// The dashboard: progress of the cached campaigns by ten-yearly period, under the mosaic.
#include "ui/context.h"
#include "ui/dashboardmodel.h"

#include <QAbstractButton>
#include <QVariantAnimation>
#include <QPointer>
#include <QSet>

class QLabel;
class QVBoxLayout;
class Card;
class Mosaic;
class Page;
class ProgressBar;
class StatTiles;
class Coalescer;

class FoldToggle : public QAbstractButton {
    Q_OBJECT
public:
    explicit FoldToggle(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {18, 18}; }
    void setOpen(bool open);
    bool isOpen() const { return m_open; }

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    bool m_open = true;
    qreal m_hover = 0;
    QVariantAnimation m_fade;
};

class DashboardView : public Screen {
    Q_OBJECT
public:
    explicit DashboardView(UiContext &ctx, QWidget *parent = nullptr);

    // What is shown, for tests: "welcome", "waiting", "empty", "sections", or while the records
    // are built "early" (the figures the last save kept) or "loading" (none kept).
    QString mode() const { return m_mode; }
    Mosaic *mosaic() const { return m_mosaic; }
    const QSet<QString> &folded() const { return m_folded; }
    // Recomputes at once (changes are otherwise coalesced to one refresh per event-loop turn).
    void refresh();

private:
    struct SectionWidgets {
        QString key;
        QWidget *root = nullptr;
        ProgressBar *bar = nullptr;
        QLabel *pct = nullptr;
        FoldToggle *toggle = nullptr;
        QWidget *body = nullptr;
        StatTiles *tiles = nullptr;
        struct CampaignCard {
            qint64 id = 0;
            Card *card = nullptr;
            QLabel *progress = nullptr;
            ProgressBar *bar = nullptr;
        };
        std::vector<CampaignCard> cards;
    };

    // previous: the signature of what the page showed; signature: of what it is to show.
    void rebuild(const QString &mode, const std::vector<DashboardSection> &sections, const QString &previous,
                 const QString &signature);
    void dropKept();
    void leaveEarly();
    void updateValues(const std::vector<DashboardSection> &sections);
    QWidget *buildSection(const DashboardSection &section, SectionWidgets &out);
    Card *buildCampaignCard(const std::shared_ptr<Campaign> &campaign, bool hasFiches, SectionWidgets::CampaignCard &out);
    void setFolded(const QString &key, bool folded);

    UiContext &m_ctx;
    Mosaic *m_mosaic;
    Page *m_page = nullptr;
    QVBoxLayout *m_outer;
    QLabel *m_error = nullptr;
    QLabel *m_progress = nullptr;
    QLabel *m_lastSync = nullptr;
    QLabel *m_loadingNote = nullptr;
    QWidget *m_decennial = nullptr;
    std::vector<SectionWidgets> m_sections;
    QSet<QString> m_folded;
    QString m_mode;
    QString m_signature;
    // The sections' page, kept hidden while a synchronisation shows the waiting card.
    struct Kept {
        QPointer<Page> page;
        QLabel *error = nullptr;
        QLabel *lastSync = nullptr;
        std::vector<SectionWidgets> sections;
        QString signature;
    } m_kept;
    Coalescer *m_coalescer;
    bool m_prefetchDue = false;
};
