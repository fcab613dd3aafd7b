#include "ui/ficheview.h"

#include "ca/client.h"
#include "cache/cache.h"
#include "form/donestatus.h"
#include "form/pending.h"
#include "platform/errors.h"
#include "platform/linkopener.h"
#include "platform/task.h"
#include "settings/settings.h"
#include "ui/ficheform.h"
#include "ui/imagebox.h"
#include "ui/layouts.h"
#include "ui/links.h"
#include "ui/router.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

std::vector<PhotoSource> photoList(const Fiche &fiche)
{
    std::vector<PhotoSource> photos;
    if (!fiche.object || !fiche.object->media)
        return photos;
    for (const MediaItem &m : *fiche.object->media) {
        const QString data = m.thumbDataUrl ? QString::fromLatin1(m.thumbDataUrl->text()) : QString();
        const QString thumbUrl = m.thumbUrl.value_or(QString());
        const QString thumb = !data.isEmpty() ? data : !thumbUrl.isEmpty() ? thumbUrl : m.fullUrl;
        const QString full = !m.fullUrl.isEmpty() ? m.fullUrl : !data.isEmpty() ? data : thumbUrl;
        if (thumb.isEmpty())
            continue;
        photos.push_back({thumb, full});
    }
    return photos;
}

QString objectLink(const Fiche &fiche, const QString &baseUrl)
{
    if (!fiche.objectId || *fiche.objectId == 0 || baseUrl.isEmpty())
        return {};
    return ca::trimBaseUrl(baseUrl) + QStringLiteral("/index.php/editor/objects/ObjectEditor/Summary/object_id/")
           + QString::number(*fiche.objectId);
}

QString ficheLink(qint64 ficheId, const QString &baseUrl)
{
    if (baseUrl.isEmpty())
        return {};
    return ca::trimBaseUrl(baseUrl) + QStringLiteral("/index.php/editor/occurrences/OccurrenceEditor/Summary/occurrence_id/")
           + QString::number(ficheId);
}

static void openExternally(LinkOpener &links, const QString &url)
{
    const QString normal = normalizedLinkUrl(url);
    if (!normal.isEmpty())
        startDetached(links.openUrl(normal));
}

// --- PhotoViewer --------------------------------------------------------------------------

PhotoViewer::PhotoViewer(const QString &source, QWidget *window) : QWidget(window), m_source(source)
{
    setObjectName(QStringLiteral("photoViewer"));
    setFocusPolicy(Qt::StrongFocus);
    m_image = new ImageBox(QSize(10, 10), 0, ImageBox::Fit::Contain, this);
    m_image->setObjectName(QStringLiteral("viewedPhoto"));
    m_image->setAccessibleName(QStringLiteral("Photo agrandie"));
    m_image->setSource(source);
    m_image->setCursor(Qt::ArrowCursor);
    m_image->installEventFilter(this);
    m_close = new QPushButton(QStringLiteral("✕"), this);
    m_close->setObjectName(QStringLiteral("closeViewer"));
    m_close->setToolTip(QStringLiteral("Fermer"));
    m_close->setAccessibleName(QStringLiteral("Fermer"));
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setFixedSize(40, 40);
    m_close->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 20px; background: rgba(255, 255, 255, 230); "
                                          "color: #222222; font-size: 18px; } QPushButton:hover { background: white; }"));
    connect(m_close, &QPushButton::clicked, this, &PhotoViewer::closeRequested);
    window->installEventFilter(this);
    relayout();
}

void PhotoViewer::relayout()
{
    if (QWidget *w = parentWidget())
        setGeometry(w->rect());
    m_image->setGeometry(rect().adjusted(32, 32, -32, -32));
    m_close->move(width() - 20 - 40, 16);
    m_close->raise();
}

bool PhotoViewer::eventFilter(QObject *o, QEvent *e)
{
    if (o == parentWidget() && e->type() == QEvent::Resize)
        relayout();
    if (o == m_image && e->type() == QEvent::MouseButtonPress) {
        // Pressing the photo itself does nothing; pressing beside it closes.
        auto *me = static_cast<QMouseEvent *>(e);
        if (!m_image->imageRect().contains(me->position().toPoint()))
            emit closeRequested();
        return true;
    }
    return false;
}

void PhotoViewer::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 204));
    const QRect img = m_image->imageRect().translated(m_image->pos());
    if (!img.isEmpty()) {
        // Shadow 0 8px 40px at 50 %.
        p.setRenderHint(QPainter::Antialiasing);
        for (int i = 20; i >= 1; --i) {
            p.fillRect(QRectF(img).adjusted(-i, -i + 8, i, i + 8), QColor(0, 0, 0, int(255 * 0.5 / 20)));
        }
    }
}

void PhotoViewer::mousePressEvent(QMouseEvent *)
{
    emit closeRequested();
}

void PhotoViewer::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Escape)
        emit closeRequested();
    else
        QWidget::keyPressEvent(e);
}

// --- FicheView ----------------------------------------------------------------------------

FicheView::FicheView(UiContext &ctx, QWidget *parent) : Screen(parent), m_ctx(ctx)
{
    setObjectName(QStringLiteral("FicheView"));
    m_outer = new QVBoxLayout(this);
    m_outer->setContentsMargins(0, 0, 0, 0);
    m_coalescer = new Coalescer([this] { refresh(); }, this);
    connect(&ctx.cache.state(), &SyncState::changed, m_coalescer, &Coalescer::trigger);
    connect(&ctx.settings, &Settings::changed, m_coalescer, &Coalescer::trigger);
    connect(&ctx.responsive, &Responsive::narrowChanged, m_coalescer, &Coalescer::trigger);
    connect(&ctx.pending, &PendingSender::sent, this, &FicheView::onPendingSent);
    connect(&ctx.pending, &PendingSender::busyChanged, m_coalescer, &Coalescer::trigger);
}

FicheView::~FicheView()
{
    if (m_viewer)
        delete m_viewer;
}

std::shared_ptr<Fiche> FicheView::fiche() const
{
    return m_idValid ? m_ctx.cache.state().ficheById(m_id) : nullptr;
}

QString FicheView::viewedPhoto() const
{
    return m_viewer ? m_viewer->source() : QString();
}

void FicheView::setRouteId(const QString &id)
{
    const bool first = m_generation == 0;
    if (!first && id == m_idText)
        return;
    ++m_generation;
    m_idText = id;
    m_id = id.toLongLong(&m_idValid);
    if (!first) {
        // Unsaved changes of the previous fiche are dropped without asking.
        m_changed.clear();
        m_saved = false;
        closePhoto();
    }
    m_formReady = false;
    m_editMissing = false;
    dropForm();
    refresh();
    if (fiche())
        startDetached(open(m_id, m_generation));
}

QCoro::Task<void> FicheView::open(qint64 id, quint64 generation)
{
    QPointer<FicheView> self(this);
    CacheService &cache = m_ctx.cache;
    auto f = cache.state().ficheById(id);
    if (!f)
        co_return;
    try {
        if (!f->detailLoaded)
            co_await cache.loadFicheDetail(id);
        co_await cache.ensureFicheDetails(id);
    } catch (...) {
        // The detail load's message is already in the cache state; the form stays hidden, and
        // says why when it has nothing to show.
        if (self && m_generation == generation) {
            const auto now = cache.state().ficheById(id);
            m_editMissing = now && !now->editAttributes;
            refresh();
        }
        co_return;
    }
    if (!self || m_generation != generation)
        co_return;
    f = cache.state().ficheById(id);
    if (!f)
        co_return;
    m_model = buildFormModel(*f, cache.lists());
    // What was typed and never reached the server is shown again, still to send.
    if (const PendingChange *p = m_ctx.pending.pendingFor(id)) {
        applyPending(m_model, *p);
        for (const auto &g : p->groups)
            if (std::find(m_changed.begin(), m_changed.end(), g.code) == m_changed.end())
                m_changed.push_back(g.code);
        startDetached(m_ctx.pending.sendAll());
    }
    m_formReady = true;
    refresh();
}

// Shows the model rebuilt from the record, with the typed values of the groups kept put back on
// it; those groups stay marked as changed.
void FicheView::showRebuiltKeeping(FormModel rebuilt, std::vector<std::string> kept)
{
    for (const std::string &code : kept)
        if (const FormModel::Group *typed = m_model.group(code))
            for (const auto &leaf : typed->leaves)
                rebuilt.setValue(code, leaf.code, leaf.value);
    m_model = std::move(rebuilt);
    m_changed = std::move(kept);
    m_saved = m_changed.empty();
    if (m_form)
        m_form->reloadValues();
}

void FicheView::onPendingSent(qint64 ficheId)
{
    const auto f = fiche();
    if (ficheId != m_id || !f || !m_formReady || m_saving)
        return;
    // The sent values are the server's now; what was typed since stays marked as changed.
    const FormModel rebuilt = buildFormModel(*f, m_ctx.cache.lists());
    std::vector<std::string> keep;
    for (const std::string &code : m_changed) {
        const FormModel::Group *typed = m_model.group(code);
        const FormModel::Group *stored = rebuilt.group(code);
        if (typed && stored && !(*typed == *stored))
            keep.push_back(code);
    }
    showRebuiltKeeping(rebuilt, std::move(keep));
    refresh();
}

QString FicheView::shownDoneState(const Fiche &fiche) const
{
    if (const PendingChange *p = m_ctx.pending.pendingFor(fiche.id); p && p->done)
        return *p->done;
    return getDoneState(fiche, m_ctx.cache.lists());
}

QCoro::Task<void> FicheView::retryPending()
{
    QPointer<FicheView> self(this);
    if (!fiche() || m_saving || m_retrying)
        co_return;
    // What is on screen first, edits typed since included.
    if (!m_changed.empty())
        co_await save();
    if (!self || !m_ctx.pending.pendingFor(m_id))
        co_return;
    CacheService &cache = m_ctx.cache;
    PendingSender &pending = m_ctx.pending;
    const qint64 id = m_id;
    m_retrying = true;
    cache.state().setError(QString());
    refresh();
    try {
        co_await pending.retry(id);
    } catch (const std::exception &e) {
        cache.state().setError(failureText(e));
    }
    if (!self)
        co_return;
    m_retrying = false;
    refresh();
}

void FicheView::dropForm()
{
    if (m_formSection)
        m_formSection->deleteLater();
    m_formSection = nullptr;
    m_form = nullptr;
    m_saveButton = nullptr;
    m_saveState = nullptr;
}

void FicheView::onDirty(const QString &groupCode)
{
    const std::string code = groupCode.toStdString();
    if (std::find(m_changed.begin(), m_changed.end(), code) == m_changed.end())
        m_changed.push_back(code);
    if (m_saving && std::find(m_changedDuringSave.begin(), m_changedDuringSave.end(), code) == m_changedDuringSave.end())
        m_changedDuringSave.push_back(code);
    m_saved = false;
    updateSaveBar();
}

QCoro::Task<void> FicheView::save()
{
    QPointer<FicheView> self(this);
    if (!fiche() || m_changed.empty() || m_saving)
        co_return;
    CacheService &cache = m_ctx.cache;
    m_saving = true;
    m_changedDuringSave.clear();
    cache.state().setError(QString());
    updateSaveBar();
    const qint64 id = m_id;
    const quint64 generation = m_generation;
    std::optional<QString> failure;
    // Groups the save did not write: what the user typed there stays in the form, still to save.
    std::optional<std::vector<std::string>> notWritten;
    PendingSender &pending = m_ctx.pending;
    try {
        // A save the server never answered stays pending with the fiche.
        co_await pending.saveFields(id, m_model, m_changed);
        notWritten.emplace();
    } catch (const GroupsNotSaved &e) {
        failure = failureText(e);
        notWritten = e.refusedGroups();
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    if (failure)
        cache.state().setError(*failure);
    if (!self)
        co_return;
    if (notWritten && m_generation == generation) {
        if (auto f = fiche()) {
            // Edits typed while the save ran are kept: re-applied on the rebuilt model, their
            // groups still marked as changed.
            std::vector<std::string> keep = *notWritten;
            for (const std::string &code : m_changedDuringSave)
                if (std::find(keep.begin(), keep.end(), code) == keep.end())
                    keep.push_back(code);
            showRebuiltKeeping(buildFormModel(*f, cache.lists()), std::move(keep));
        }
    }
    m_saving = false;
    m_changedDuringSave.clear();
    updateSaveBar();
}

QCoro::Task<void> FicheView::changeDone(QString status)
{
    QPointer<FicheView> self(this);
    auto f = fiche();
    if (!f || m_doneSaving || status == shownDoneState(*f))
        co_return;
    CacheService &cache = m_ctx.cache;
    PendingSender &pending = m_ctx.pending;
    m_doneSaving = true;
    cache.state().setError(QString());
    refresh();
    try {
        co_await pending.setDone(f->id, status);
    } catch (const std::exception &e) {
        cache.state().setError(failureText(e));
    }
    if (!self)
        co_return;
    m_doneSaving = false;
    refresh();
}

void FicheView::viewPhoto(const QString &full)
{
    closePhoto();
    m_viewer = new PhotoViewer(full, window());
    connect(m_viewer, &PhotoViewer::closeRequested, this, &FicheView::closePhoto);
    m_viewer->show();
    m_viewer->raise();
    m_viewer->setFocus();
}

void FicheView::closePhoto()
{
    if (m_viewer) {
        m_viewer->hide();
        m_viewer->deleteLater();
        m_viewer = nullptr;
    }
}

QWidget *FicheView::buildDoneControl(QWidget *parent, const QString &status)
{
    auto *w = new QWidget(parent);
    w->setObjectName(QStringLiteral("doneControl"));
    auto *h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    const PendingChange *pending = m_ctx.pending.pendingFor(m_id);
    const bool doneNotSent = !m_doneSaving && pending && pending->done;
    if (m_doneSaving || status.isEmpty() || doneNotSent) {
        auto *note = plainLabel(m_doneSaving ? QStringLiteral("Enregistrement…")
                                : doneNotSent ? QStringLiteral("non envoyé")
                                              : QStringLiteral("non renseigné"),
                                "smallMuted", w);
        note->setObjectName(QStringLiteral("doneNote"));
        h->addWidget(note);
    }
    auto *pill = new ChoiceGroup(w);
    pill->setObjectName(QStringLiteral("donePill"));
    pill->setAccessibleName(QStringLiteral("Récolement fait"));
    pill->setStyleSheet(QStringLiteral("QFrame#donePill { border: 1px solid %1; border-radius: 15px; background: %2; }")
                            .arg(theme::css(theme::border), theme::css(theme::surface)));
    auto *ph = new QHBoxLayout(pill);
    ph->setContentsMargins(1, 1, 1, 1);
    ph->setSpacing(0);
    auto segment = [&](const QString &text, const QString &value, const QColor &bg, const QColor &fg, bool left) {
        auto *b = new ChoiceButton(text, pill);
        b->setObjectName(value == QLatin1String("oui") ? QStringLiteral("doneYes") : QStringLiteral("doneNo"));
        b->setChecked(status == value);
        b->setEnabled(!m_doneSaving);
        b->setCursor(Qt::PointingHandCursor);
        const QString radius = left ? QStringLiteral("border-top-left-radius: 14px; border-bottom-left-radius: 14px;")
                                    : QStringLiteral("border-top-right-radius: 14px; border-bottom-right-radius: 14px;");
        const QString sep = left ? QStringLiteral("border-right: 1px solid %1;").arg(theme::css(theme::border)) : QString();
        b->setStyleSheet(QStringLiteral("QPushButton { border: none; %1 %2 background: transparent; color: %3; font-size: 13px; "
                                        "font-weight: 600; padding: 6px 16px; }"
                                        "QPushButton:hover:!checked:enabled { background: %4; }"
                                        "QPushButton:checked { background: %5; color: %6; }")
                             .arg(radius, sep, theme::css(theme::muted), theme::css(theme::background), theme::css(bg), theme::css(fg)));
        // The click neither checks nor unchecks: the state shown is the cached one, rebuilt on refresh.
        connect(b, &QPushButton::clicked, this, [this, value] { startDetached(changeDone(value)); });
        ph->addWidget(b);
    };
    segment(QStringLiteral("Objet récolé"), QStringLiteral("oui"), theme::okBackground, theme::okText, true);
    segment(QStringLiteral("Non récolé"), QStringLiteral("non"), theme::errorBackground, theme::errorText, false);
    h->addWidget(pill);
    return w;
}

QWidget *FicheView::buildPendingNote(QWidget *parent, const Fiche &fiche)
{
    const PendingSender &sender = m_ctx.pending;
    const PendingChange *pending = sender.pendingFor(fiche.id);
    const bool elsewhere = m_ctx.cache.state().pendingElsewhere(fiche.id, sender.instance());
    if (!pending && !elsewhere)
        return nullptr;
    auto *w = new QWidget(parent);
    w->setObjectName(QStringLiteral("pendingNote"));
    auto *v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    if (pending) {
        QString text;
        if (!pending->refusal.isEmpty())
            text = QStringLiteral("Modifications non envoyées : le serveur les a refusées. ") + pending->refusal;
        else if (pending->conflict)
            text = QStringLiteral("Modifications non envoyées : une autre valeur a été enregistrée sur le serveur depuis "
                                  "votre saisie. Vos valeurs restent affichées ; « Réessayer » les enverra à la place "
                                  "de celle du serveur.");
        else
            text = QStringLiteral("Modifications non envoyées : le serveur n’a pas pu être joint. Elles sont conservées "
                                  "sur cet ordinateur et seront envoyées à la prochaine connexion réussie.");
        auto *alert = alertLabel(QStringLiteral("warn"), text, w);
        alert->setObjectName(QStringLiteral("pendingAlert"));
        v->addWidget(alert);
        auto *retry = button(QStringLiteral("Réessayer"), "secondary", true, w);
        retry->setObjectName(QStringLiteral("retryPending"));
        retry->setEnabled(!m_saving && !m_retrying && !sender.sending(fiche.id));
        connect(retry, &QPushButton::clicked, this, [this] { startDetached(retryPending()); });
        v->addWidget(retry, 0, Qt::AlignLeft);
    }
    if (elsewhere) {
        QStringList urls;
        for (const auto &p : m_ctx.cache.state().pendingChanges())
            if (p.ficheId == fiche.id && p.instance != sender.instance())
                urls << p.instance;
        auto *alert = alertLabel(QStringLiteral("info"),
                                 QStringLiteral("Des modifications non envoyées d’une fiche portant ce numéro ont été "
                                                "saisies pour une autre instance (%1) : elles ne seront envoyées qu’à "
                                                "celle-ci, jamais à l’instance actuelle.")
                                     .arg(urls.join(QStringLiteral(", "))),
                                 w);
        alert->setObjectName(QStringLiteral("pendingElsewhere"));
        v->addWidget(alert);
    }
    return w;
}

QWidget *FicheView::buildSaveBar(QWidget *parent)
{
    auto *bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("saveBar"));
    auto *h = new WrapLayout(12, 8, bar);
    m_saveButton = button(QStringLiteral("Enregistrer les modifications"), "primary", false, bar);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    connect(m_saveButton, &QPushButton::clicked, this, [this] { startDetached(save()); });
    h->addWidget(m_saveButton);
    m_saveState = plainLabel({}, "small", bar);
    m_saveState->setObjectName(QStringLiteral("saveState"));
    h->addWidget(m_saveState);
    const QString link = ficheLink(m_id, m_ctx.settings.current().baseUrl);
    if (!link.isEmpty()) {
        auto *open = button(QStringLiteral("↗ Voir dans CollectiveAccess"), "secondary", true, bar);
        open->setObjectName(QStringLiteral("openFicheLink"));
        connect(open, &QPushButton::clicked, this, [this, link] { openExternally(m_ctx.links, link); });
        h->addWidget(open);
    }
    updateSaveBar();
    return bar;
}

void FicheView::updateSaveBar()
{
    if (!m_saveButton)
        return;
    m_saveButton->setText(m_saving ? QStringLiteral("Enregistrement…") : QStringLiteral("Enregistrer les modifications"));
    m_saveButton->setEnabled(!m_changed.empty() && !m_saving);
    // Changes kept for the server read as such while nothing else was typed on top of them.
    const PendingChange *pending = m_ctx.pending.pendingFor(m_id);
    const bool allPending = pending && !m_changed.empty()
        && std::all_of(m_changed.begin(), m_changed.end(), [&](const std::string &code) {
               return std::any_of(pending->groups.begin(), pending->groups.end(),
                                  [&](const PendingChange::Group &g) { return g.code == code; });
           });
    if (allPending) {
        m_saveState->setText(QStringLiteral("Modifications non envoyées"));
        m_saveState->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(theme::css(theme::warnText)));
        m_saveState->show();
    } else if (!m_changed.empty()) {
        m_saveState->setText(QStringLiteral("Modifications non enregistrées"));
        m_saveState->setStyleSheet(QStringLiteral("color: %1;").arg(theme::css(theme::muted)));
        m_saveState->show();
    } else if (m_saved) {
        m_saveState->setText(QStringLiteral("✓ Enregistré"));
        m_saveState->setStyleSheet(QStringLiteral("color: #1d6b48; font-weight: 600;"));
        m_saveState->show();
    } else {
        m_saveState->clear();
        m_saveState->hide();
    }
    m_saveButton->parentWidget()->updateGeometry();
}

// Empties a container that is rebuilt on every refresh and gives it a fresh column layout.
static QVBoxLayout *resetContainer(QWidget *container)
{
    for (QWidget *child : container->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        child->hide();
        child->deleteLater();
    }
    delete container->layout();
    auto *v = new QVBoxLayout(container);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    return v;
}

void FicheView::buildSkeleton()
{
    // Parts that hold the user's state (the form, the save bar) persist across refreshes so
    // that a change elsewhere in the cache never takes the focus away from a field.
    auto *page = new Page(this);
    m_page = page;
    m_outer->addWidget(page);
    m_outer->addStretch(1);
    QVBoxLayout *col = page->column();
    m_navArea = new QWidget(page);
    col->addWidget(m_navArea);
    m_notFound = new Card(page, true);
    m_notFound->setObjectName(QStringLiteral("notFoundCard"));
    auto *p = plainLabel(QStringLiteral("Fiche introuvable."), "muted", m_notFound);
    p->setAlignment(Qt::AlignCenter);
    m_notFound->body()->addWidget(p);
    m_notFound->body()->addSpacing(16);
    auto *back = button(QStringLiteral("Retour au tableau de bord"), "secondary", false, m_notFound);
    back->setObjectName(QStringLiteral("backToDashboard"));
    connect(back, &QPushButton::clicked, this, [this] { m_ctx.router.push(QStringLiteral("/")); });
    m_notFound->body()->addWidget(back, 0, Qt::AlignHCenter);
    col->addWidget(m_notFound);
    m_card = new Card(page);
    m_card->setObjectName(QStringLiteral("ficheCard"));
    col->addWidget(m_card);
    m_top = new QWidget(m_card);
    m_card->body()->addWidget(m_top);
    m_formHolder = new QWidget(m_card);
    m_formHolderLayout = new QVBoxLayout(m_formHolder);
    m_formHolderLayout->setContentsMargins(0, 0, 0, 0);
    m_formHolderLayout->setSpacing(0);
    m_card->body()->addWidget(m_formHolder);
    m_bottom = new QWidget(m_card);
    m_card->body()->addWidget(m_bottom);
}

void FicheView::refresh()
{
    if (!m_page)
        buildSkeleton();
    const SyncState &state = m_ctx.cache.state();
    const auto f = fiche();
    QVBoxLayout *navCol = resetContainer(m_navArea);
    QVBoxLayout *top = resetContainer(m_top);
    QVBoxLayout *bottom = resetContainer(m_bottom);
    m_notFound->setVisible(!f);
    m_card->setVisible(bool(f));
    if (!f) {
        dropForm();
        return;
    }
    const auto campaign = state.campaignOfFiche(f->id);
    // Previous and next follow the campaign's list as shown, with the filter chosen there.
    const ListFilter filter = campaign ? m_ctx.filters.value(campaign->id) : ListFilter{};
    const ListNeighbours around = campaign ? listNeighbours(*campaign, filter, f->id) : ListNeighbours{};

    // Navigation row.
    auto *nav = new QHBoxLayout;
    nav->setSpacing(8);
    auto *prev = button(QStringLiteral("‹"), "icon", false, m_navArea);
    prev->setObjectName(QStringLiteral("previousFiche"));
    prev->setToolTip(QStringLiteral("Fiche précédente"));
    prev->setAccessibleName(QStringLiteral("Fiche précédente"));
    auto *next = button(QStringLiteral("›"), "icon", false, m_navArea);
    next->setObjectName(QStringLiteral("nextFiche"));
    next->setToolTip(QStringLiteral("Fiche suivante"));
    next->setAccessibleName(QStringLiteral("Fiche suivante"));
    prev->setEnabled(bool(around.previous));
    next->setEnabled(bool(around.next));
    if (around.previous) {
        const qint64 pid = *around.previous;
        connect(prev, &QPushButton::clicked, this, [this, pid] { m_ctx.router.push(QStringLiteral("/fiche/%1").arg(pid)); });
    }
    if (around.next) {
        const qint64 nid = *around.next;
        connect(next, &QPushButton::clicked, this, [this, nid] { m_ctx.router.push(QStringLiteral("/fiche/%1").arg(nid)); });
    }
    nav->addWidget(prev);
    QString whereText;
    if (around.position >= 0)
        whereText = QStringLiteral("Fiche %1 / %2").arg(around.position + 1).arg(around.count);
    if (filter.isActive() && !whereText.isEmpty())
        whereText += QStringLiteral(" — ") + (filter.chip != FicheFilter::All ? filterLabel(filter.chip) : QStringLiteral("filtrées"));
    auto *where = plainLabel(whereText, "smallMuted", m_navArea);
    where->setObjectName(QStringLiteral("fichePosition"));
    where->setAlignment(Qt::AlignCenter);
    nav->addWidget(where, 1);
    nav->addWidget(next);
    navCol->addLayout(nav);
    navCol->addSpacing(12);
    if (!state.error().isEmpty()) {
        auto *alert = alertLabel(QStringLiteral("err"), state.error(), m_navArea);
        alert->setObjectName(QStringLiteral("errorAlert"));
        navCol->addWidget(alert);
        navCol->addSpacing(14);
    }
    if (QWidget *note = buildPendingNote(m_navArea, *f)) {
        navCol->addWidget(note);
        navCol->addSpacing(14);
    }
    if (m_formReady && !state.syncing()) {
        if (const QString missing = missingListsMessage(m_ctx.cache.lists()); !missing.isEmpty()) {
            auto *alert = alertLabel(QStringLiteral("info"), missing, m_navArea);
            alert->setObjectName(QStringLiteral("missingListsAlert"));
            navCol->addWidget(alert);
            navCol->addSpacing(14);
        }
    }

    top->addWidget(plainLabel(f->idno, "small", m_top));
    // The heading at the left and the done control at the right; one under the other when narrow.
    const bool narrow = m_ctx.responsive.narrow();
    auto *titleRowWidget = new QWidget(m_top);
    auto *titleRow = new QBoxLayout(narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, titleRowWidget);
    titleRow->setContentsMargins(0, 4, 0, 4);
    titleRow->setSpacing(12);
    auto *title = plainLabel(f->label, "heading", titleRowWidget);
    title->setObjectName(QStringLiteral("ficheTitle"));
    title->setWordWrap(true);
    titleRow->addWidget(title, 1);
    titleRow->addWidget(buildDoneControl(titleRowWidget, shownDoneState(*f)), 0,
                        narrow ? Qt::AlignLeft : Qt::AlignRight | Qt::AlignVCenter);
    top->addWidget(titleRowWidget);
    if (campaign) {
        auto *line = new QHBoxLayout;
        line->setSpacing(0);
        line->addWidget(plainLabel(QStringLiteral("Campagne : "), "smallMuted", m_top));
        auto *link = new LinkLabel(campaign->label, m_ctx.links, m_top);
        link->setObjectName(QStringLiteral("campaignLink"));
        link->setStyleSheet(QStringLiteral("font-size: 13px;"));
        link->setWordWrap(true);
        const qint64 cid = campaign->id;
        link->setInternalAction([this, cid] { m_ctx.router.push(QStringLiteral("/campaign/%1").arg(cid)); });
        line->addWidget(link, 1);
        top->addLayout(line);
    }

    const bool loading = state.loadingFiche() && !f->detailLoaded;
    m_formHolder->setVisible(!loading && m_formReady);
    if (loading) {
        auto *box = new QWidget(m_top);
        box->setObjectName(QStringLiteral("loadingDetail"));
        auto *lv = new QVBoxLayout(box);
        lv->setContentsMargins(16, 40, 16, 40);
        lv->addWidget(new Spinner(box), 0, Qt::AlignHCenter);
        lv->addSpacing(12);
        auto *text = plainLabel(QStringLiteral("Chargement du détail…"), "smallMuted", box);
        text->setAlignment(Qt::AlignCenter);
        lv->addWidget(text);
        top->addWidget(box);
        return;
    }

    const auto photos = photoList(*f);
    if (!photos.empty()) {
        top->addSpacing(12);
        auto *strip = new QWidget(m_top);
        strip->setObjectName(QStringLiteral("photoStrip"));
        auto *wrap = new WrapLayout(8, 8, strip);
        for (size_t i = 0; i < photos.size(); ++i) {
            auto *thumb = new ImageBox(QSize(86, 86), 6, ImageBox::Fit::Cover, strip);
            thumb->setObjectName(QStringLiteral("photoThumb"));
            thumb->setBordered(true, QColor(0xdd, 0xdd, 0xdd), QColor(0x88, 0x88, 0x88));
            thumb->setToolTip(QStringLiteral("Agrandir la photo"));
            thumb->setAccessibleName(QStringLiteral("Photo %1 de l'objet").arg(i + 1));
            thumb->setCursor(Qt::PointingHandCursor);
            thumb->setFocusPolicy(Qt::StrongFocus);
            thumb->setSource(photos[i].thumb);
            thumb->setProperty("fullSource", photos[i].full);
            thumb->installEventFilter(this);
            wrap->addWidget(thumb);
        }
        top->addWidget(strip);
    }

    top->addSpacing(12);
    auto *objectLine = new KeyValueList(m_ctx.responsive, m_top);
    objectLine->setObjectName(QStringLiteral("objectLine"));
    auto *objectValue = new QWidget;
    auto *ov = new WrapLayout(8, 2, objectValue);
    if (f->objectLabel && !f->objectLabel->isEmpty()) {
        auto *l = plainLabel(*f->objectLabel, nullptr, objectValue);
        l->setObjectName(QStringLiteral("objectLabel"));
        ov->addWidget(l);
        const QString link = objectLink(*f, m_ctx.settings.current().baseUrl);
        if (!link.isEmpty()) {
            auto *open = new LinkLabel(QStringLiteral("↗ fiche objet"), m_ctx.links, objectValue);
            open->setObjectName(QStringLiteral("objectLink"));
            open->setStyleSheet(QStringLiteral("font-size: 13px;"));
            open->setUrl(link);
            open->setExternal(true);
            ov->addWidget(open);
        }
    } else {
        ov->addWidget(plainLabel(QStringLiteral("—"), "muted", objectValue));
    }
    objectLine->addRow(QStringLiteral("Objet récolé"), objectValue);
    top->addWidget(objectLine);

    if (!m_formReady && m_editMissing) {
        top->addSpacing(16);
        auto *note = alertLabel(QStringLiteral("info"),
                                QStringLiteral("Données de saisie non chargées : connectez-vous au serveur pour les charger."),
                                m_top);
        note->setObjectName(QStringLiteral("editDataMissing"));
        top->addWidget(note);
    }
    if (m_formReady && !m_formSection) {
        auto *section = new QWidget(m_formHolder);
        section->setObjectName(QStringLiteral("formSection"));
        auto *sv = new QVBoxLayout(section);
        sv->setContentsMargins(0, 22, 0, 0);
        sv->setSpacing(0);
        sv->addWidget(sectionTitle(QStringLiteral("Données de récolement"), section));
        m_form = new FicheForm(m_ctx, f, &m_model, section);
        connect(m_form, &FicheForm::dirty, this, &FicheView::onDirty);
        sv->addWidget(m_form);
        sv->addSpacing(16);
        sv->addWidget(buildSaveBar(section));
        m_formHolderLayout->addWidget(section);
        m_formSection = section;
    }
    if (m_formSection)
        updateSaveBar();

    if (f->related && !f->related->occurrences.empty()) {
        bottom->addSpacing(22);
        bottom->addWidget(sectionTitle(QStringLiteral("Occurrences liées"), m_bottom));
        bottom->addSpacing(10);
        auto *list = new QWidget(m_bottom);
        list->setObjectName(QStringLiteral("relatedList"));
        auto *lv = new QVBoxLayout(list);
        lv->setContentsMargins(0, 0, 0, 0);
        lv->setSpacing(4);
        for (const RelatedRecord &r : f->related->occurrences) {
            auto *row = new QWidget(list);
            auto *wrap = new WrapLayout(0, 0, row);
            auto *label = plainLabel(QStringLiteral("•  ") + r.label, "small", row);
            label->setWordWrap(true);
            wrap->addWidget(label);
            if (r.relationshipTypename && !r.relationshipTypename->isEmpty())
                wrap->addWidget(plainLabel(QStringLiteral(" (") + *r.relationshipTypename + QStringLiteral(")"), "smallMuted", row));
            lv->addWidget(row);
        }
        bottom->addWidget(list);
    }
}

bool FicheView::eventFilter(QObject *o, QEvent *e)
{
    if (o->objectName() == QLatin1String("photoThumb")) {
        const bool click = e->type() == QEvent::MouseButtonRelease
                           && static_cast<QMouseEvent *>(e)->button() == Qt::LeftButton;
        const bool key = e->type() == QEvent::KeyPress
                         && (static_cast<QKeyEvent *>(e)->key() == Qt::Key_Return
                             || static_cast<QKeyEvent *>(e)->key() == Qt::Key_Space);
        if (click || key) {
            viewPhoto(o->property("fullSource").toString());
            return true;
        }
    }
    return Screen::eventFilter(o, e);
}

FicheForm *FicheView::form() const
{
    return m_form;
}
