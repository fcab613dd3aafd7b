/*
 * Shows one fiche as an editable page, and a photo of it enlarged over the whole window. A route
 * change starts a new generation, drops the old form and loads the details; the form is then built
 * over two copies of the values, m_model for what is on screen and m_base for what it was typed
 * over. Edits add their group to m_changed and are kept as a draft, until a save writes them and
 * the model is rebuilt from the cached record. Signals from the cache, the settings and the
 * pending sender lead to refresh(), which brings the widgets in line with that state. The
 * coroutines can outlive the view or the fiche they began on, so after a wait they check a
 * QPointer and, where it matters, the generation.
 */
#include "ui/ficheview.h"

#include "ca/client.h"
#include "cache/cache.h"
#include "form/donestatus.h"
#include "form/pending.h"
#include "form/presentras.h"
#include "platform/errors.h"
#include "platform/linkopener.h"
#include "platform/task.h"
#include "report/report.h"
#include "settings/settings.h"
#include "ui/datefield.h"
#include "ui/ficheform.h"
#include "ui/imagebox.h"
#include "ui/layouts.h"
#include "ui/links.h"
#include "ui/router.h"
#include "ui/scandetector.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

// Lists the photos with a small and a large source for each, falling back from one source to
// another. A fiche without an object, or whose object has no media, gives an empty list.
std::vector<PhotoSource> photoList(const Fiche &fiche)
{
    std::vector<PhotoSource> photos;
    if (!fiche.object || !fiche.object->media)
        return photos;
    for (const MediaItem &m : *fiche.object->media) {
        const QString data = m.thumbDataUrl ? QString::fromLatin1(m.thumbDataUrl->text()) : QString();
        const QString thumbUrl = m.thumbUrl.value_or(QString());
        // The inline data comes first because it needs no download, then the thumbnail address,
        // then the full picture. An item with just a full address therefore uses it for both
        // sizes.
        const QString thumb = !data.isEmpty() ? data : !thumbUrl.isEmpty() ? thumbUrl : m.fullUrl;
        // The reverse preference: the full address, then the inline data, and the thumbnail
        // address last.
        const QString full = !m.fullUrl.isEmpty() ? m.fullUrl : !data.isEmpty() ? data : thumbUrl;
        // The thumb is empty only when all three sources are, so an entry that is pushed has a
        // non-empty full source too.
        if (thumb.isEmpty())
            continue;
        photos.push_back({thumb, full});
    }
    return photos;
}

// An empty result means there is nothing to link to: no object id, an id of 0, or no server
// address set. refresh() then leaves the link out. Object 42 gives a path ending in object_id/42
// after the trimmed base address.
QString objectLink(const Fiche &fiche, const QString &baseUrl)
{
    if (!fiche.objectId || *fiche.objectId == 0 || baseUrl.isEmpty())
        return {};
    return ca::trimBaseUrl(baseUrl) + QStringLiteral("/index.php/editor/objects/ObjectEditor/Summary/object_id/")
           + QString::number(*fiche.objectId);
}

// Empty when no server address is set, in which case buildSaveBar() adds no link button.
QString ficheLink(qint64 ficheId, const QString &baseUrl)
{
    if (baseUrl.isEmpty())
        return {};
    return ca::trimBaseUrl(baseUrl) + QStringLiteral("/index.php/editor/occurrences/OccurrenceEditor/Summary/occurrence_id/")
           + QString::number(ficheId);
}

// An address that normalizes to nothing is dropped silently. The opening runs as a detached task,
// so the caller neither waits for it nor learns its outcome.
static void openExternally(LinkOpener &links, const QString &url)
{
    const QString normal = normalizedLinkUrl(url);
    if (!normal.isEmpty())
        startDetached(links.openUrl(normal));
}

// --- PhotoViewer --------------------------------------------------------------------------

PhotoViewer::PhotoViewer(const QString &source, QWidget *window) : QWidget(window), m_source(source)
{
    // The viewer is a child of the window it covers, not a window of its own. It takes strong
    // focus because Escape reaches keyPressEvent() through the focus, which viewPhoto() gives it.
    setObjectName(QStringLiteral("photoViewer"));
    setFocusPolicy(Qt::StrongFocus);
    m_image = new ImageBox(QSize(10, 10), 0, ImageBox::Fit::Contain, this);
    m_image->setObjectName(QStringLiteral("viewedPhoto"));
    m_image->setAccessibleName(QStringLiteral("Photo agrandie"));
    m_image->setSource(source);
    m_image->setCursor(Qt::ArrowCursor);
    // Presses on the image box are seen by eventFilter() first, which tells the picture itself
    // from the empty space around it inside the box.
    m_image->installEventFilter(this);
    // A photo the server sent too much of, or too slowly: said over the dark background.
    m_failure = plainLabel({}, nullptr, this);
    m_failure->setObjectName(QStringLiteral("photoFailure"));
    m_failure->setWordWrap(true);
    m_failure->setAlignment(Qt::AlignCenter);
    m_failure->setStyleSheet(QStringLiteral("color: white;"));
    m_failure->hide();
    // The loaded signal is also where a failure is read: the label takes whatever failure() says
    // at that moment and hides again when that is empty.
    connect(m_image, &ImageBox::loaded, this, [this] {
        m_failure->setText(m_image->failure());
        m_failure->setVisible(!m_image->failure().isEmpty());
    });
    m_close = new QPushButton(QStringLiteral("✕"), this);
    m_close->setObjectName(QStringLiteral("closeViewer"));
    m_close->setToolTip(QStringLiteral("Fermer"));
    m_close->setAccessibleName(QStringLiteral("Fermer"));
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setFixedSize(40, 40);
    m_close->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 20px; background: rgba(255, 255, 255, 230); "
                                          "color: #222222; font-size: 18px; } QPushButton:hover { background: white; }"));
    connect(m_close, &QPushButton::clicked, this, &PhotoViewer::closeRequested);
    // The viewer is in no layout of the window, so it has to watch the window's resize events to
    // keep covering it.
    window->installEventFilter(this);
    relayout();
}

// Places the children by hand, on construction and at each resize of the window. In a window 1000
// wide the close button, 40 wide, starts at x = 940 and ends 20 from the right edge.
void PhotoViewer::relayout()
{
    if (QWidget *w = parentWidget())
        setGeometry(w->rect());
    m_image->setGeometry(rect().adjusted(32, 32, -32, -32));
    m_failure->setGeometry(rect().adjusted(64, 0, -64, 0));
    m_close->move(width() - 20 - 40, 16);
    // The button overlaps the image box: in a window 1000 wide the box runs to x = 968 and the
    // button starts at 940. Raising it keeps it visible and clickable.
    m_close->raise();
}

// Handles two watched objects: the window, for its size, and the image box, for presses. The
// resize falls through to return false, so the window still processes it.
bool PhotoViewer::eventFilter(QObject *o, QEvent *e)
{
    if (o == parentWidget() && e->type() == QEvent::Resize)
        relayout();
    if (o == m_image && e->type() == QEvent::MouseButtonPress) {
        // Pressing the photo itself does nothing; pressing beside it closes.
        auto *me = static_cast<QMouseEvent *>(e);
        // The position and imageRect() are both in the image box's coordinates, so no translation
        // is needed here, unlike in paintEvent().
        if (!m_image->imageRect().contains(me->position().toPoint()))
            emit closeRequested();
        // The press is consumed even when it fell on the photo. Left to go on, it could reach the
        // viewer's mousePressEvent(), which closes on any press.
        return true;
    }
    return false;
}

// Darkens the window with black at 204 of 255, that is 80 %, so the page stays faintly visible
// behind, then draws a soft shadow under the photo.
void PhotoViewer::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 204));
    // imageRect() is relative to the image box, while painting uses the viewer's coordinates. It
    // is empty when there is no picture to show, and then no shadow is drawn.
    const QRect img = m_image->imageRect().translated(m_image->pos());
    if (!img.isEmpty()) {
        // Shadow 0 8px 40px at 50 %.
        p.setRenderHint(QPainter::Antialiasing);
        // Twenty nested rectangles, each at alpha int(6.375) = 6, add up towards the photo, which
        // gives the blur. The largest, i = 20, reaches 20 to the left and right, 12 above and 28
        // below, because each one is shifted down by 8.
        for (int i = 20; i >= 1; --i) {
            p.fillRect(QRectF(img).adjusted(-i, -i + 8, i, i + 8), QColor(0, 0, 0, int(255 * 0.5 / 20)));
        }
    }
}

// Reached by presses on the dark surround outside the image box; those inside the box are settled
// in eventFilter().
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

namespace {

// A part whose content is rebuilt only when what it shows changed (another fiche, new photos):
// empties it and says so, or says nothing changed.
bool contentChanged(QWidget *holder, const QString &signature)
{
    // The separate "built" flag matters on the first call: an unset signature reads as an empty
    // string, so a part whose first signature is empty would otherwise count as unchanged and
    // never be set up.
    if (holder->property("built").toBool() && holder->property("signature").toString() == signature)
        return false;
    holder->setProperty("built", true);
    holder->setProperty("signature", signature);
    // The children are hidden at once but deleted later, because the call can come from one of
    // them: a click on "Garder ma saisie" ends up here and empties the box that holds the button.
    // Direct children are enough, as they take their own children with them.
    for (QWidget *child : holder->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        child->hide();
        child->deleteLater();
    }
    // A widget accepts no second layout while it has one, so the old one goes immediately. The
    // caller is expected to install a new one with column() when it has content to add.
    delete holder->layout();
    return true;
}

// For a widget that has no layout yet: Qt refuses a second one. The margins are zero so nested
// parts line up; callers that want some set them afterwards.
QVBoxLayout *column(QWidget *w, int spacing = 0)
{
    auto *v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(spacing);
    return v;
}

// Copies leaf by leaf. A group that the source lacks leaves the target as it was, so callers need
// not test for it.
void copyGroup(FormModel &to, const FormModel &from, const std::string &code)
{
    if (const FormModel::Group *g = from.group(code))
        for (const auto &leaf : g->leaves)
            to.setValue(code, leaf.code, leaf.value);
}

} // namespace

FicheView::FicheView(UiContext &ctx, QWidget *parent) : Screen(parent), m_ctx(ctx)
{
    setObjectName(QStringLiteral("FicheView"));
    m_outer = new QVBoxLayout(this);
    m_outer->setContentsMargins(0, 0, 0, 0);
    // One change often fires several of these signals; they go through the coalescer instead of
    // calling refresh() directly.
    m_coalescer = new Coalescer([this] { refresh(); }, this);
    connect(&ctx.cache.state(), &SyncState::changed, m_coalescer, &Coalescer::trigger);
    connect(&ctx.settings, &Settings::changed, m_coalescer, &Coalescer::trigger);
    connect(&ctx.responsive, &Responsive::narrowChanged, m_coalescer, &Coalescer::trigger);
    // Not sent through the coalescer: a delivery changes the model and the base, not just what is
    // painted, and the handler needs to know which fiche was sent.
    connect(&ctx.pending, &PendingSender::sent, this, &FicheView::onPendingSent);
    connect(&ctx.pending, &PendingSender::busyChanged, m_coalescer, &Coalescer::trigger);
    const auto shortcut = [this](QKeySequence keys, auto action) {
        auto *s = new QShortcut(keys, this);
        // The shortcuts work while the focus is in this view or one of its children, so other
        // parts of the window keep their own use of the same keys.
        s->setContext(Qt::WidgetWithChildrenShortcut);
        connect(s, &QShortcut::activated, this, action);
    };
    // Qt has separate codes for the main Return key and the keypad's Enter, hence two shortcuts
    // for the one action.
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), [this] { startDetached(presentRas()); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), [this] { startDetached(presentRas()); });
    shortcut(QKeySequence::Save, [this] { startDetached(save()); });
    // The neighbour is read when the key is pressed, from what the last refresh() stored, so the
    // shortcut follows the list filter and does nothing at the end of the list.
    shortcut(QKeySequence(Qt::ALT | Qt::Key_Right), [this] {
        if (m_nextId)
            m_ctx.router.push(QStringLiteral("/fiche/%1").arg(*m_nextId));
    });
    shortcut(QKeySequence(Qt::ALT | Qt::Key_Left), [this] {
        if (m_previousId)
            m_ctx.router.push(QStringLiteral("/fiche/%1").arg(*m_previousId));
    });
}

// The viewer was created as a child of the top-level window, so destroying this view would not
// take it along and it would stay over the window.
FicheView::~FicheView()
{
    if (m_viewer)
        delete m_viewer;
}

// Looked up afresh on each call, so callers get the record the cache holds now. Null when the
// route text is not a number or the fiche is not in the cache; callers must test it, above all
// after a wait.
std::shared_ptr<Fiche> FicheView::fiche() const
{
    return m_idValid ? m_ctx.cache.state().ficheById(m_id) : nullptr;
}

QString FicheView::viewedPhoto() const
{
    return m_viewer ? m_viewer->source() : QString();
}

// Entry point for a fiche. Calling it again with the same id does nothing, so what is typed
// survives; another id resets the state of the edit and starts the load.
void FicheView::setRouteId(const QString &id)
{
    // Generation 0 means no route was set yet. Without this test a first route with an empty text
    // would equal the initial m_idText and nothing would ever be built.
    const bool first = m_generation == 0;
    if (!first && id == m_idText)
        return;
    // Coroutines started for the previous fiche compare their copy with this number and leave the
    // new fiche's form alone when it differs.
    ++m_generation;
    m_idText = id;
    m_id = id.toLongLong(&m_idValid);
    if (!first) {
        // What was typed on the previous fiche is its draft already: kept at each change.
        m_changed.clear();
        m_conflicts.clear();
        m_saved = false;
        m_saveError.clear();
        m_draftRestored = false;
        closePhoto();
    }
    m_formReady = false;
    m_editMissing = false;
    m_focusFirstField = true;
    // The old form goes before refresh(), because refresh() builds a form section only when none
    // is there. With m_formReady false, the new section waits for open() to fill the model.
    dropForm();
    refresh();
    if (fiche())
        startDetached(open(m_id, m_generation));
}

// Loads what the form needs, fills m_model and m_base, lays kept edits over them, and only then
// lets refresh() build the form. The id and generation are passed by value, since the members may
// belong to another fiche by the time a wait ends.
QCoro::Task<void> FicheView::open(qint64 id, quint64 generation)
{
    // The view can be destroyed during a wait, after which touching a member would be invalid. The
    // QPointer turns null in that case and is tested before members are used again.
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
            // Set only when the record is there without its edit data; refresh() then shows a note
            // in place of the form. A record that did have them does not raise the note.
            m_editMissing = now && !now->editAttributes;
            refresh();
        }
        co_return;
    }
    // Past this point the members are written, so the view must still exist and still show the
    // fiche this load was started for.
    if (!self || m_generation != generation)
        co_return;
    // Fetched again because the pointer taken before the waits need not be the record the cache
    // holds now.
    f = cache.state().ficheById(id);
    if (!f)
        co_return;
    // Both start as the cached values. From here the form edits m_model while m_base stays behind
    // as the point of comparison, so a group counts as edited when the two differ.
    m_model = buildFormModel(*f, cache.lists());
    m_base = m_model;
    // Adds the groups of a kept change to m_changed without duplicates, since a draft and a
    // pending change can name the same group.
    const auto markChanged = [this](const PendingChange &change) {
        for (const auto &g : change.groups)
            if (std::find(m_changed.begin(), m_changed.end(), g.code) == m_changed.end())
                m_changed.push_back(g.code);
    };
    // Typed on an earlier visit and never saved: shown again over the values it was typed over,
    // so a colleague's change since is still noticed when it is saved.
    if (const PendingChange *draft = cache.state().draftFor(id, m_ctx.pending.instance())) {
        applyBase(m_base, *draft);
        applyPending(m_model, *draft);
        markChanged(*draft);
        m_draftRestored = true;
    }
    // What was typed and never reached the server is shown again, still to send.
    if (const PendingChange *p = m_ctx.pending.pendingFor(id)) {
        applyBase(m_base, *p);
        applyPending(m_model, *p);
        markChanged(*p);
        // Opening a fiche that has unsent changes is also an occasion to try sending them. The
        // task is detached, so the form appears without waiting; onPendingSent() updates it if the
        // delivery succeeds.
        startDetached(m_ctx.pending.sendAll());
    }
    // Must be set before refresh(), which builds the form section only when it is true.
    m_formReady = true;
    refresh();
}

// Shows the model rebuilt from the record, with the typed values of the groups kept put back on
// it; those groups stay marked as changed.
void FicheView::showRebuiltKeeping(FormModel rebuilt, std::vector<std::string> kept)
{
    // The order matters: the base takes the clean record before typed values are copied into it,
    // and those are read from m_model before it is replaced. With groups A and B changed and B
    // kept, A shows the record's value, B shows what was typed, and the base holds the record's
    // value for both.
    m_base = rebuilt;
    for (const std::string &code : kept)
        copyGroup(rebuilt, m_model, code);
    m_model = std::move(rebuilt);
    m_changed = std::move(kept);
    m_saved = m_changed.empty();
    // The form works on m_model through a pointer, which stays valid after the assignment, but its
    // fields still show the old values until they are reloaded.
    if (m_form)
        m_form->reloadValues();
}

// Ignored for another fiche, before the form is ready, and during a save, because save() and
// presentRas() rebuild the model themselves when they finish.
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
        // A group typed back or left as sent now equals the record and is no longer a change. One
        // edited again after the sending still differs and stays to be saved.
        if (typed && stored && !(*typed == *stored))
            keep.push_back(code);
    }
    showRebuiltKeeping(rebuilt, std::move(keep));
    keepDraft();
    refresh();
}

// A done state waiting to be sent wins over the cached one, so the switch shows the user's choice
// while the server has not had it.
QString FicheView::shownDoneState(const Fiche &fiche) const
{
    if (const PendingChange *p = m_ctx.pending.pendingFor(fiche.id); p && p->done)
        return *p->done;
    return getDoneState(fiche, m_ctx.cache.lists());
}

// Sends the fiche's pending changes again on request. Edits on screen are saved first, and that
// save may already deliver everything, in which case no pending change is left and the retry ends
// there.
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
    // Blocks a second retry and, through refresh(), disables the button while this one runs.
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

// The section is deleted later, but the pointers into it are cleared now. updateSaveBar() and
// updateConflicts() read a null pointer as "no form", and refresh() reads it as leave to build a
// new section.
void FicheView::dropForm()
{
    if (m_formSection)
        m_formSection->deleteLater();
    m_formSection = nullptr;
    m_form = nullptr;
    m_saveButton = nullptr;
    m_discardButton = nullptr;
    m_rasButton = nullptr;
    m_saveState = nullptr;
    m_conflictBox = nullptr;
}

// Checks the date fields alone, as text; a date without a value in the model passes. One bad date
// blocks the saving of the whole fiche, not just of its group.
bool FicheView::formValid() const
{
    for (const FieldGroup *g : editableGroups().inOrder())
        for (const FieldLeaf &l : g->leaves)
            if (l.widget == Widget::Date)
                if (const FormValue *v = m_model.value(g->code, l.code); v && !dateTextProblem(v->toText()).isEmpty())
                    return false;
    return true;
}

// Recomputes the draft from scratch out of m_changed, m_model and m_base, so it has to be called
// after these are up to date. Nothing is kept before the form is ready or when no instance is
// known.
void FicheView::keepDraft()
{
    const QString inst = m_ctx.pending.instance();
    if (!m_idValid || !m_formReady || inst.isEmpty())
        return;
    SyncState &state = m_ctx.cache.state();
    // Groups already kept to send, as typed, are not a draft too.
    FormModel pendingValues = m_base;
    const PendingChange *pending = m_ctx.pending.pendingFor(m_id);
    if (pending)
        applyPending(pendingValues, *pending);
    std::vector<std::string> groups;
    for (const std::string &code : m_changed) {
        const FormModel::Group *typed = m_model.group(code);
        const bool isPending = pending && std::any_of(pending->groups.begin(), pending->groups.end(),
                                                      [&](const PendingChange::Group &g) { return g.code == code; });
        // A group already waiting to be sent is compared with its waiting value, the others with
        // the base. If the server had "A" and "B" is waiting, then "B" on screen is no draft,
        // while "C", or even "A" typed again, is one.
        const FormModel::Group *against = isPending ? pendingValues.group(code) : m_base.group(code);
        if (typed && against && !(*typed == *against))
            groups.push_back(code);
    }
    PendingChange draft = draftOf(m_id, inst, m_model, m_base, groups);
    const PendingChange *old = state.draftFor(m_id, inst);
    // An empty draft is stored only when there is an older one to replace; otherwise there is
    // nothing to record.
    if (!old && draft.empty())
        return;
    // The draft keeps the time of its first edit through later ones; updateNotes() shows it to the
    // user.
    if (old)
        draft.since = old->since;
    state.putDraft(std::move(draft));
    startDetached(m_ctx.cache.keepDrafts());
}

// Called by the form when a group is edited. The group is listed once, the messages about an
// earlier save no longer hold, and the draft is updated right away, so leaving the page needs no
// extra step.
void FicheView::onDirty(const QString &groupCode)
{
    const std::string code = groupCode.toStdString();
    if (std::find(m_changed.begin(), m_changed.end(), code) == m_changed.end())
        m_changed.push_back(code);
    // A running save rebuilds the model when it ends. This second list tells it which groups were
    // edited meanwhile, so that it puts them back instead of overwriting them.
    if (m_saving && std::find(m_changedDuringSave.begin(), m_changedDuringSave.end(), code) == m_changedDuringSave.end())
        m_changedDuringSave.push_back(code);
    m_saved = false;
    m_rasSaved = false;
    m_saveError.clear();
    keepDraft();
    updateSaveBar();
}

// Goes back to the record's values, with unsent changes laid over them again. Refused during a
// save, which is going to rebuild the same model.
void FicheView::discardChanges()
{
    const auto f = fiche();
    if (!f || m_saving || !m_formReady)
        return;
    m_model = buildFormModel(*f, m_ctx.cache.lists());
    m_base = m_model;
    m_changed.clear();
    // Changes already kept to send are not a draft: they stay, shown and marked.
    if (const PendingChange *p = m_ctx.pending.pendingFor(m_id)) {
        applyBase(m_base, *p);
        applyPending(m_model, *p);
        for (const auto &g : p->groups)
            m_changed.push_back(g.code);
    }
    m_conflicts.clear();
    m_saveError.clear();
    m_saved = false;
    m_draftRestored = false;
    // A change with no groups, under the same fiche and instance, takes the place of the stored
    // draft.
    PendingChange none;
    none.ficheId = m_id;
    none.instance = m_ctx.pending.instance();
    m_ctx.cache.state().putDraft(std::move(none));
    startDetached(m_ctx.cache.keepDrafts());
    if (m_form)
        m_form->reloadValues();
    updateConflicts();
    refresh();
}

// Settles a conflict in favour of the typed value by moving the base alone. With "A" as the base,
// "B" on the server and "C" typed, the base becomes "B" and the screen keeps "C", so the next save
// compares against "B".
void FicheView::keepMine(const std::string &groupCode)
{
    const auto f = fiche();
    // Erasing also serves as the test: a group that is no longer in conflict, as after a second
    // click, changes nothing.
    if (!f || std::erase(m_conflicts, groupCode) == 0)
        return;
    // Typed over the server's value now: the next save writes it, knowingly.
    copyGroup(m_base, buildFormModel(*f, m_ctx.cache.lists()), groupCode);
    keepDraft();
    updateConflicts();
    updateSaveBar();
}

// The other way to settle a conflict: both the base and the screen take the server's value, so the
// group has nothing left to save. Edits in the other groups are untouched.
void FicheView::takeTheirs(const std::string &groupCode)
{
    const auto f = fiche();
    if (!f || std::erase(m_conflicts, groupCode) == 0)
        return;
    const FormModel server = buildFormModel(*f, m_ctx.cache.lists());
    copyGroup(m_base, server, groupCode);
    copyGroup(m_model, server, groupCode);
    std::erase(m_changed, groupCode);
    keepDraft();
    if (m_form)
        m_form->reloadValues();
    updateConflicts();
    updateSaveBar();
}

// Writes the changed groups and then rebuilds the model from the record. It does nothing without
// changes, during another save or while a conflict is open; the keyboard shortcut relies on these
// tests because it does not look at the button's state.
QCoro::Task<void> FicheView::save()
{
    QPointer<FicheView> self(this);
    if (!fiche() || m_changed.empty() || m_saving || !m_conflicts.empty())
        co_return;
    if (!formValid()) {
        updateSaveBar();
        co_return;
    }
    CacheService &cache = m_ctx.cache;
    // Groups typed back to the server's values have nothing to write.
    std::vector<std::string> toWrite;
    for (const std::string &code : m_changed) {
        const FormModel::Group *typed = m_model.group(code), *was = m_base.group(code);
        // While a change is pending for the fiche, groups equal to the base are written as well:
        // typing back to the old value still has to replace the one waiting to be sent.
        if (!typed || !was || !(*typed == *was) || m_ctx.pending.pendingFor(m_id))
            toWrite.push_back(code);
    }
    if (toWrite.empty()) {
        m_changed.clear();
        m_saved = false;
        keepDraft();
        updateSaveBar();
        co_return;
    }
    // Set before the wait and read by the other actions: it holds off a second save, a discard and
    // onPendingSent(), and makes onDirty() note the groups edited meanwhile.
    m_saving = true;
    m_rasSaved = false;
    m_changedDuringSave.clear();
    m_saveError.clear();
    cache.state().setError(QString());
    updateSaveBar();
    // Copied before the wait, since the route may change while the server answers; the draft
    // cleanup below needs the fiche this save was for.
    const qint64 id = m_id;
    const quint64 generation = m_generation;
    std::optional<QString> failure;
    // Groups the save did not write: what the user typed there stays in the form, still to save.
    std::optional<std::vector<std::string>> notWritten;
    std::vector<std::string> changedThere;
    bool unanswered = false;
    PendingSender &pending = m_ctx.pending;
    try {
        // A save the server never answered stays pending with the fiche.
        co_await pending.saveFields(id, m_model, toWrite, m_base);
        notWritten.emplace();
    } catch (const ServerValuesChanged &e) {
        failure = failureText(e);
        changedThere = e.groups();
    } catch (const GroupsNotSaved &e) {
        failure = failureText(e);
        notWritten = e.refusedGroups();
    } catch (const std::exception &e) {
        failure = failureText(e);
        // Kept to send: the save bar says so, not as a refusal.
        unanswered = ca::isConnectionFailure(std::current_exception());
    }
    // Reported before the test on the view, so the message reaches the cache state even when the
    // view has been closed meanwhile.
    if (failure)
        cache.state().setError(*failure);
    if (!self)
        co_return;
    const bool sameFiche = m_generation == generation;
    if (sameFiche) {
        m_saveError = unanswered ? QString() : failure.value_or(QString());
        m_conflicts = changedThere;
    }
    // Rebuilt only when something was written and the same fiche is still shown. After a failure
    // as a whole, m_model and m_changed stay as they are, so the user can try again.
    if (notWritten && sameFiche) {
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
    if (sameFiche) {
        if (!failure)
            m_draftRestored = false;
        // Comes after the rebuild: the written groups now equal the base and leave the draft,
        // while refused or newly edited ones stay in it.
        keepDraft();
        updateConflicts();
    } else if (notWritten) {
        // The user went on to another fiche: what this save delivered leaves that fiche's draft.
        SyncState &state = cache.state();
        if (const PendingChange *d = state.draftFor(id, pending.instance())) {
            // Worked on as a copy, because putDraft() replaces the stored draft that d points to.
            PendingChange draft = *d;
            // Removes the groups that were sent and not refused. With A and B to write, B refused
            // and a draft of A, B and C, the draft keeps B and C; C was not part of this save.
            std::erase_if(draft.groups, [&](const PendingChange::Group &g) {
                return std::find(toWrite.begin(), toWrite.end(), g.code) != toWrite.end()
                       && std::find(notWritten->begin(), notWritten->end(), g.code) == notWritten->end();
            });
            state.putDraft(std::move(draft));
            startDetached(cache.keepDrafts());
        }
    }
    updateSaveBar();
    refresh();
}

// Records the "present, nothing to report" check in one go, then rebuilds the form around it. It
// waits for the form, and for any save or change of the done state to finish.
QCoro::Task<void> FicheView::presentRas()
{
    QPointer<FicheView> self(this);
    const auto f = fiche();
    if (!f || !m_formReady || m_saving || m_doneSaving)
        co_return;
    CacheService &cache = m_ctx.cache;
    // Built before the wait from the fiche as it is now; it supplies the values to put on screen
    // if the server never answers.
    const auto ras = presentRasModel(*f, cache.lists(), QDate::currentDate(), m_ctx.settings.current().username);
    m_saving = true;
    m_rasSaved = false;
    cache.state().setError(QString());
    updateSaveBar();
    const qint64 id = m_id;
    const quint64 generation = m_generation;
    std::optional<QString> failure;
    std::vector<std::string> changedThere;
    try {
        QCoro::Task<PresentRasUndo> record = recordPresentRas(cache, m_ctx.pending, id, QDate::currentDate(),
                                                              m_ctx.settings.current().username, nullptr, m_base,
                                                              getDoneState(*f, cache.lists()));
        co_await std::move(record);
    } catch (const ServerValuesChanged &e) {
        failure = failureText(e);
        changedThere = e.groups();
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    if (failure)
        cache.state().setError(*failure);
    if (!self)
        co_return;
    m_saving = false;
    if (m_generation == generation) {
        if (const auto now = fiche()) {
            // Other groups typed and not saved stay as typed; the check's values stay on screen,
            // still to send, when the server never answered.
            std::vector<std::string> keep;
            // Typed values outside the check's groups are kept. Those of the check are left out,
            // so that the rebuilt record's values show there, unless the next step puts them back.
            for (const std::string &code : m_changed)
                if (std::find(presentRasGroups().begin(), presentRasGroups().end(), code) == presentRasGroups().end())
                    keep.push_back(code);
            if (const PendingChange *p = m_ctx.pending.pendingFor(id); failure && p && ras)
                for (const auto &g : p->groups)
                    if (std::find(presentRasGroups().begin(), presentRasGroups().end(), g.code) != presentRasGroups().end()) {
                        // Written into m_model first, because showRebuiltKeeping() copies the kept
                        // groups from there. The group then shows the check's value, not what was
                        // typed before, and stays marked as changed.
                        for (const auto &leaf : ras->group(g.code)->leaves)
                            m_model.setValue(g.code, leaf.code, leaf.value);
                        keep.push_back(g.code);
                    }
            showRebuiltKeeping(buildFormModel(*now, cache.lists()), std::move(keep));
            m_rasSaved = !failure;
            // Set again after the rebuild, which marks the fiche as saved whenever no group is
            // left, even when this recording failed.
            m_saved = !failure && m_changed.empty();
            m_conflicts = changedThere;
            // The save bar's error is for a plain failure. A conflict has its own panel and a
            // change kept to send its own note, so neither is repeated here.
            m_saveError = failure && changedThere.empty() && !m_ctx.pending.pendingFor(id) ? *failure : QString();
            keepDraft();
            updateConflicts();
        }
    }
    updateSaveBar();
    refresh();
}

// Sends a new done state by itself, apart from the form's groups. Choosing the state already shown
// does nothing, and a second click is ignored while the first is on its way.
QCoro::Task<void> FicheView::changeDone(QString status)
{
    QPointer<FicheView> self(this);
    auto f = fiche();
    if (!f || m_doneSaving || status == shownDoneState(*f))
        co_return;
    CacheService &cache = m_ctx.cache;
    PendingSender &pending = m_ctx.pending;
    // Set before refresh() so that both buttons are disabled and the note reads as saving until
    // the answer arrives.
    m_doneSaving = true;
    cache.state().setError(QString());
    refresh();
    try {
        co_await pending.setDone(f->id, status);
    } catch (const ServerValuesChanged &) {
        const QString now = getDoneState(*f, cache.lists());
        cache.state().setError(QStringLiteral("« Récolement fait » a été changé sur le serveur depuis son affichage "
                                              "(valeur actuelle : %1) : rien n’a été écrit. Choisissez à nouveau si "
                                              "besoin.")
                                   .arg(now.isEmpty() ? QStringLiteral("non renseigné") : now));
    } catch (const std::exception &e) {
        cache.state().setError(failureText(e));
    }
    if (!self)
        co_return;
    m_doneSaving = false;
    refresh();
}

// Closing first keeps to one viewer at a time. It is given the top-level window as parent so that
// it covers the whole window and not just this page, and the focus so that Escape closes it.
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
        // This runs from the viewer's own closeRequested signal, sent from inside its event
        // handlers, so deleting it directly would free the object while its code is still running.
        // Hiding it makes it disappear at once.
        m_viewer->hide();
        m_viewer->deleteLater();
        m_viewer = nullptr;
    }
}

// Builds the two-way done switch and its note once; updateDoneControl() sets their state. The
// values "oui" and "non" given to the segments are the ones handed to changeDone() and compared
// with the shown state.
QWidget *FicheView::buildDoneControl(QWidget *parent)
{
    auto *w = new QWidget(parent);
    w->setObjectName(QStringLiteral("doneControl"));
    // On a narrow window the note goes above the switch, which would not fit beside it.
    const auto direction = [](bool narrow) { return narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight; };
    auto *h = new QBoxLayout(direction(m_ctx.responsive.narrow()), w);
    // The connection is tied to the control itself, so it ends with the widget whose layout it
    // turns.
    connect(&m_ctx.responsive, &Responsive::narrowChanged, w, [h, direction](bool narrow) { h->setDirection(direction(narrow)); });
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    m_doneNote = plainLabel(QString(), "smallMuted", w);
    m_doneNote->setObjectName(QStringLiteral("doneNote"));
    h->addWidget(m_doneNote, 0, Qt::AlignLeft);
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
        b->setCursor(Qt::PointingHandCursor);
        const QString radius = left ? QStringLiteral("border-top-left-radius: 14px; border-bottom-left-radius: 14px;")
                                    : QStringLiteral("border-top-right-radius: 14px; border-bottom-right-radius: 14px;");
        const QString sep = left ? QStringLiteral("border-right: 1px solid %1;").arg(theme::css(theme::border)) : QString();
        b->setStyleSheet(QStringLiteral("QPushButton { border: none; %1 %2 background: transparent; color: %3; font-size: 13px; "
                                        "font-weight: 600; padding: 6px 16px; }"
                                        "QPushButton:hover:!checked:enabled { background: %4; }"
                                        "QPushButton:checked { background: %5; color: %6; }")
                             .arg(radius, sep, theme::css(theme::muted), theme::css(theme::background), theme::css(bg), theme::css(fg)));
        // The click neither checks nor unchecks: the state shown is the cached one, set on refresh.
        connect(b, &QPushButton::clicked, this, [this, value] { startDetached(changeDone(value)); });
        ph->addWidget(b);
        return b;
    };
    m_doneYes = segment(QStringLiteral("Objet récolé"), QStringLiteral("oui"), theme::okBackground, theme::okText, true);
    m_doneNo = segment(QStringLiteral("Non récolé"), QStringLiteral("non"), theme::errorBackground, theme::errorText, false);
    h->addWidget(pill, 0, Qt::AlignLeft);
    return w;
}

// The note says, in this order, that a save is running, that the choice is not sent yet, or that
// there is none; with a known and sent state it is hidden. An empty status leaves both halves
// unchecked.
void FicheView::updateDoneControl(const QString &status)
{
    const PendingChange *pending = m_ctx.pending.pendingFor(m_id);
    const bool doneNotSent = !m_doneSaving && pending && pending->done;
    m_doneNote->setText(m_doneSaving ? QStringLiteral("Enregistrement…")
                        : doneNotSent ? QStringLiteral("non envoyé")
                                      : QStringLiteral("non renseigné"));
    m_doneNote->setVisible(m_doneSaving || status.isEmpty() || doneNotSent);
    m_doneYes->setChecked(status == QLatin1String("oui"));
    m_doneNo->setChecked(status == QLatin1String("non"));
    m_doneYes->setEnabled(!m_doneSaving);
    m_doneNo->setEnabled(!m_doneSaving);
}

// Builds the messages above the card once, without their texts. updateNotes() fills them and shows
// those that apply.
QWidget *FicheView::buildNotes(QWidget *parent)
{
    auto *notes = new QWidget(parent);
    notes->setObjectName(QStringLiteral("ficheNotes"));
    auto *v = column(notes, 14);
    m_errorAlert = alertLabel(QStringLiteral("err"), QString(), notes);
    m_errorAlert->setObjectName(QStringLiteral("errorAlert"));
    v->addWidget(m_errorAlert);
    m_sinceFinalAlert = alertLabel(QStringLiteral("warn"), QString(), notes);
    m_sinceFinalAlert->setObjectName(QStringLiteral("modifiedAfterFinal"));
    v->addWidget(m_sinceFinalAlert);

    m_pendingNote = new QWidget(notes);
    m_pendingNote->setObjectName(QStringLiteral("pendingNote"));
    auto *pv = column(m_pendingNote, 8);
    m_pendingAlert = alertLabel(QStringLiteral("warn"), QString(), m_pendingNote);
    m_pendingAlert->setObjectName(QStringLiteral("pendingAlert"));
    pv->addWidget(m_pendingAlert);
    m_retry = button(QStringLiteral("Réessayer"), "secondary", true, m_pendingNote);
    m_retry->setObjectName(QStringLiteral("retryPending"));
    connect(m_retry, &QPushButton::clicked, this, [this] { startDetached(retryPending()); });
    pv->addWidget(m_retry, 0, Qt::AlignLeft);
    m_elsewhereAlert = alertLabel(QStringLiteral("info"), QString(), m_pendingNote);
    m_elsewhereAlert->setObjectName(QStringLiteral("pendingElsewhere"));
    pv->addWidget(m_elsewhereAlert);
    v->addWidget(m_pendingNote);

    m_draftNote = new QWidget(notes);
    m_draftNote->setObjectName(QStringLiteral("draftNote"));
    auto *dv = column(m_draftNote, 8);
    auto *draftAlert = alertLabel(QStringLiteral("warn"), QString(), m_draftNote);
    // updateNotes() finds this label by its name, as it does the "saveDraft" button, because
    // neither is kept in a member. Renaming one here without the other would leave it a null
    // pointer to use.
    draftAlert->setObjectName(QStringLiteral("draftAlert"));
    dv->addWidget(draftAlert);
    auto *draftActions = new QWidget(m_draftNote);
    auto *dh = new WrapLayout(8, 8, draftActions);
    auto *saveDraft = button(QStringLiteral("Enregistrer"), "primary", true, draftActions);
    saveDraft->setObjectName(QStringLiteral("saveDraft"));
    connect(saveDraft, &QPushButton::clicked, this, [this] { startDetached(save()); });
    dh->addWidget(saveDraft);
    auto *discard = button(QStringLiteral("Abandonner"), "secondary", true, draftActions);
    discard->setObjectName(QStringLiteral("discardDraft"));
    connect(discard, &QPushButton::clicked, this, &FicheView::discardChanges);
    dh->addWidget(discard);
    dv->addWidget(draftActions);
    v->addWidget(m_draftNote);

    m_missingLists = alertLabel(QStringLiteral("info"), QString(), notes);
    m_missingLists->setObjectName(QStringLiteral("missingListsAlert"));
    v->addWidget(m_missingLists);
    return notes;
}

// Brings each note in line with the cache, the pending changes and the draft. Called from
// refresh() when the fiche exists, so its texts are for a known record.
void FicheView::updateNotes(const Fiche &fiche)
{
    const SyncState &state = m_ctx.cache.state();
    m_errorAlert->setText(state.error());
    m_errorAlert->setVisible(!state.error().isEmpty());
    const auto sinceFinal = modifiedAfterFinal(state, m_ctx.cache.lists(), fiche);
    if (sinceFinal)
        m_sinceFinalAlert->setText(QStringLiteral("Modifié après le procès-verbal définitif du %1 : cette fiche ne "
                                                  "correspond plus à la version arrêtée de la campagne.")
                                       .arg(sinceFinal->madeAt.toString(QStringLiteral("dd/MM/yyyy à HH:mm"))));
    m_sinceFinalAlert->setVisible(bool(sinceFinal));

    const PendingSender &sender = m_ctx.pending;
    const PendingChange *pending = sender.pendingFor(fiche.id);
    const bool elsewhere = state.pendingElsewhere(fiche.id, sender.instance());
    if (pending) {
        QString text;
        // A refusal is named first, then a conflict; with neither, the change is waiting because
        // the server could not be reached. The order decides the text when a change carries both
        // marks.
        if (!pending->refusal.isEmpty())
            text = QStringLiteral("Modifications non envoyées : le serveur les a refusées. ") + pending->refusal;
        else if (pending->conflict)
            text = QStringLiteral("Modifications non envoyées : une autre valeur a été enregistrée sur le serveur depuis "
                                  "votre saisie. Vos valeurs restent affichées ; « Réessayer » les enverra à la place "
                                  "de celle du serveur.");
        else
            text = QStringLiteral("Modifications non envoyées : le serveur n’a pas pu être joint. Elles sont conservées "
                                  "sur cet ordinateur et seront envoyées à la prochaine connexion réussie.");
        m_pendingAlert->setText(text);
        // A retry is offered only while nothing else is sending this fiche: no save, no earlier
        // retry and no sending already under way.
        m_retry->setEnabled(!m_saving && !m_retrying && !sender.sending(fiche.id));
    }
    m_pendingAlert->setVisible(pending);
    m_retry->setVisible(pending);
    if (elsewhere) {
        QStringList urls;
        // Collects the other servers for which a fiche with the same number has unsent changes.
        // The number alone does not identify a fiche across instances.
        for (const auto &p : state.pendingChanges())
            if (p.ficheId == fiche.id && p.instance != sender.instance())
                urls << p.instance;
        m_elsewhereAlert->setText(QStringLiteral("Des modifications non envoyées d’une fiche portant ce numéro ont été "
                                                 "saisies pour une autre instance (%1) : elles ne seront envoyées qu’à "
                                                 "celle-ci, jamais à l’instance actuelle.")
                                      .arg(urls.join(QStringLiteral(", "))));
    }
    m_elsewhereAlert->setVisible(elsewhere);
    m_pendingNote->setVisible(pending || elsewhere);

    const PendingChange *draft = state.draftFor(fiche.id, sender.instance());
    // Shown for edits brought back from an earlier visit. A draft that has just begun on this
    // visit does not raise the note; the save bar reports that one.
    const bool showDraft = m_formReady && m_draftRestored && draft;
    if (showDraft) {
        // Stored as ISO text and shown in local time. If the text cannot be read, the sentence is
        // written without its date.
        const QDateTime since = QDateTime::fromString(draft->since, Qt::ISODateWithMs).toLocalTime();
        auto *alert = m_draftNote->findChild<QLabel *>(QStringLiteral("draftAlert"));
        alert->setText(QStringLiteral("Modifications non enregistrées : vos saisies%1 sur cette fiche sont rétablies "
                                      "ci-dessous. Elles ne sont pas sur le serveur tant que vous ne les avez pas "
                                      "enregistrées.")
                           .arg(since.isValid() ? QStringLiteral(" du ") + since.toString(QStringLiteral("dd/MM/yyyy à HH:mm"))
                                                : QString()));
        m_draftNote->findChild<QPushButton *>(QStringLiteral("saveDraft"))
            ->setEnabled(!m_saving && formValid() && m_conflicts.empty());
    }
    m_draftNote->setVisible(showDraft);

    // Held back while a synchronization runs, since the lists may still be arriving then.
    const QString missing = m_formReady && !state.syncing() ? missingListsMessage(m_ctx.cache.lists()) : QString();
    m_missingLists->setText(missing);
    m_missingLists->setVisible(!missing.isEmpty());
}

// Built again with each form section, so the buttons it stores in members last only until
// dropForm().
QWidget *FicheView::buildSaveBar(QWidget *parent)
{
    auto *bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("saveBar"));
    auto *h = new WrapLayout(12, 8, bar);
    m_rasButton = button(QStringLiteral("Présent, RAS"), "primary", false, bar);
    m_rasButton->setObjectName(QStringLiteral("presentRasButton"));
    m_rasButton->setToolTip(QStringLiteral("Objet présent, sans anomalie : présence, date du jour, récoleur et "
                                           "récolement fait, en un enregistrement (Ctrl+Entrée)"));
    connect(m_rasButton, &QPushButton::clicked, this, [this] { startDetached(presentRas()); });
    h->addWidget(m_rasButton);
    m_saveButton = button(QStringLiteral("Enregistrer les modifications"), "primary", false, bar);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    connect(m_saveButton, &QPushButton::clicked, this, [this] { startDetached(save()); });
    h->addWidget(m_saveButton);
    m_discardButton = button(QStringLiteral("Abandonner"), "secondary", false, bar);
    m_discardButton->setObjectName(QStringLiteral("discardButton"));
    m_discardButton->setToolTip(QStringLiteral("Revenir aux valeurs du serveur"));
    connect(m_discardButton, &QPushButton::clicked, this, &FicheView::discardChanges);
    h->addWidget(m_discardButton);
    m_saveState = plainLabel({}, "small", bar);
    m_saveState->setObjectName(QStringLiteral("saveState"));
    m_saveState->setWordWrap(true);
    h->addWidget(m_saveState);
    // The address is worked out for the fiche shown now and copied into the click handler; a new
    // fiche gets a new bar and so its own link.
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
    // No form is shown, so there is no bar. Callers may therefore call this without testing, for
    // example when a save ends after the form was dropped.
    if (!m_saveButton)
        return;
    const bool valid = formValid();
    m_saveButton->setText(m_saving ? QStringLiteral("Enregistrement…") : QStringLiteral("Enregistrer les modifications"));
    m_saveButton->setEnabled(!m_changed.empty() && !m_saving && valid && m_conflicts.empty());
    m_rasButton->setEnabled(!m_saving && !m_doneSaving && m_conflicts.empty());
    m_discardButton->setVisible(m_ctx.cache.state().draftFor(m_id, m_ctx.pending.instance()) != nullptr
                                || !m_conflicts.empty());
    m_discardButton->setEnabled(!m_saving);
    // Changes kept for the server read as such while nothing else was typed on top of them.
    const PendingChange *pending = m_ctx.pending.pendingFor(m_id);
    // The test for an empty list is needed because all_of is true for one. A single changed group
    // that is not waiting to be sent makes the text speak of unsaved changes instead.
    const bool allPending = pending && !m_changed.empty()
        && std::all_of(m_changed.begin(), m_changed.end(), [&](const std::string &code) {
               return std::any_of(pending->groups.begin(), pending->groups.end(),
                                  [&](const PendingChange::Group &g) { return g.code == code; });
           });
    QString text, color;
    bool bold = false;
    // One message at a time, the most pressing first: a refused save hides the warning about a
    // date, which hides the pending and unsaved states. The confirmation appears only when nothing
    // is changed.
    if (m_saving) {
        text.clear();
    } else if (!m_saveError.isEmpty()) {
        // Beside the button that was pressed, not only at the top of a long page.
        text = m_saveError;
        color = theme::css(theme::errorText);
        bold = true;
    } else if (!valid) {
        text = QStringLiteral("Une date n’est pas valide : corrigez-la pour pouvoir enregistrer.");
        color = theme::css(theme::errorText);
    } else if (allPending) {
        text = QStringLiteral("Modifications non envoyées");
        color = theme::css(theme::warnText);
        bold = true;
    } else if (!m_changed.empty()) {
        text = QStringLiteral("Modifications non enregistrées");
        color = theme::css(theme::muted);
    } else if (m_saved) {
        text = m_rasSaved ? QStringLiteral("✓ Présent, RAS enregistré") : QStringLiteral("✓ Enregistré");
        color = QStringLiteral("#1d6b48");
        bold = true;
    }
    m_saveState->setText(text);
    m_saveState->setStyleSheet(QStringLiteral("color: %1;%2").arg(color, bold ? QStringLiteral(" font-weight: 600;") : QString()));
    m_saveState->setVisible(!text.isEmpty());
    // The message can take more or fewer lines than before, which changes the height the wrapping
    // bar needs.
    m_saveButton->parentWidget()->updateGeometry();
}

// Shows one panel for each group in conflict, with the two values and the choice between them. It
// is called after each change to m_conflicts and does nothing while there is no form.
void FicheView::updateConflicts()
{
    if (!m_formSection)
        return;
    // One panel per set of conflicts: rebuilt when the set changes, which the user's choice does.
    QString signature;
    // The codes joined in order, such as "a;b;". When the set is the same, the panels are left
    // alone.
    for (const auto &code : m_conflicts)
        signature += QString::fromStdString(code) + QLatin1Char(';');
    if (!m_conflictBox || !contentChanged(m_conflictBox, signature))
        return;
    auto *v = column(m_conflictBox, 12);
    m_conflictBox->setVisible(!m_conflicts.empty());
    const auto f = fiche();
    if (m_conflicts.empty() || !f)
        return;
    const FormModel server = buildFormModel(*f, m_ctx.cache.lists());
    for (const FieldGroup *g : keptGroups(m_conflicts)) {
        auto *box = new QFrame(m_conflictBox);
        box->setObjectName(QStringLiteral("conflict_") + QString::fromStdString(g->code));
        setKind(box, "conflict");
        auto *bv = column(box, 6);
        bv->setContentsMargins(12, 10, 12, 10);
        bv->addWidget(plainLabel(QStringLiteral("« %1 » a été modifié sur le serveur").arg(g->label), "strong", box));
        for (const FieldLeaf &l : g->leaves) {
            const FormValue *theirs = server.value(g->code, l.code), *mine = m_model.value(g->code, l.code);
            // Only the fields that differ are listed, so a group of several fields shows just
            // those in dispute.
            if (!theirs || !mine || *theirs == *mine)
                continue;
            // A field whose code equals its group's takes the group's label; the others have their
            // own.
            const QString label = l.code == g->code ? g->label : l.label;
            auto *line = plainLabel(QStringLiteral("%1 — sur le serveur : %2 · votre saisie : %3")
                                        .arg(label, formValueText(l, *theirs, m_ctx.cache.lists()),
                                             formValueText(l, *mine, m_ctx.cache.lists())),
                                    "small", box);
            line->setObjectName(QStringLiteral("conflictLine"));
            line->setWordWrap(true);
            bv->addWidget(line);
        }
        auto *actions = new QWidget(box);
        auto *ah = new WrapLayout(8, 8, actions);
        const std::string code = g->code;
        auto *mineButton = button(QStringLiteral("Garder ma saisie"), "secondary", true, actions);
        mineButton->setObjectName(QStringLiteral("keepMine_") + QString::fromStdString(code));
        connect(mineButton, &QPushButton::clicked, this, [this, code] { keepMine(code); });
        ah->addWidget(mineButton);
        auto *theirsButton = button(QStringLiteral("Prendre la valeur du serveur"), "secondary", true, actions);
        theirsButton->setObjectName(QStringLiteral("takeTheirs_") + QString::fromStdString(code));
        connect(theirsButton, &QPushButton::clicked, this, [this, code] { takeTheirs(code); });
        ah->addWidget(theirsButton);
        bv->addWidget(actions);
        v->addWidget(box);
    }
}

// Creates the parts of the page that stay for the life of the view, on the first refresh(). The
// holders for the photos, the object line and the related records get no layout here: refresh()
// fills them through contentChanged() and column().
void FicheView::buildSkeleton()
{
    auto *page = new Page(this);
    m_page = page;
    m_outer->addWidget(page);
    m_outer->addStretch(1);
    QVBoxLayout *col = page->column();

    auto *navRow = new QWidget(page);
    navRow->setObjectName(QStringLiteral("ficheNav"));
    auto *nav = new QHBoxLayout(navRow);
    nav->setContentsMargins(0, 0, 0, 12);
    nav->setSpacing(8);
    m_prev = button(QStringLiteral("‹"), "icon", false, navRow);
    m_prev->setObjectName(QStringLiteral("previousFiche"));
    m_prev->setToolTip(QStringLiteral("Fiche précédente"));
    m_prev->setAccessibleName(QStringLiteral("Fiche précédente"));
    // The handler reads the neighbour at the time of the click, so the button need not be
    // connected again when the fiche or the filter changes.
    connect(m_prev, &QPushButton::clicked, this, [this] {
        if (m_previousId)
            m_ctx.router.push(QStringLiteral("/fiche/%1").arg(*m_previousId));
    });
    m_next = button(QStringLiteral("›"), "icon", false, navRow);
    m_next->setObjectName(QStringLiteral("nextFiche"));
    m_next->setToolTip(QStringLiteral("Fiche suivante"));
    m_next->setAccessibleName(QStringLiteral("Fiche suivante"));
    connect(m_next, &QPushButton::clicked, this, [this] {
        if (m_nextId)
            m_ctx.router.push(QStringLiteral("/fiche/%1").arg(*m_nextId));
    });
    m_position = plainLabel(QString(), "smallMuted", navRow);
    m_position->setObjectName(QStringLiteral("fichePosition"));
    m_position->setAlignment(Qt::AlignCenter);
    nav->addWidget(m_prev);
    nav->addWidget(m_position, 1);
    nav->addWidget(m_next);
    col->addWidget(navRow);
    auto *notes = buildNotes(page);
    col->addWidget(notes);
    col->addSpacing(14);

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
    QVBoxLayout *body = m_card->body();
    m_idno = plainLabel(QString(), "small", m_card);
    m_idno->setObjectName(QStringLiteral("ficheIdno"));
    body->addWidget(m_idno);
    // The heading at the left and the done control at the right; one under the other when narrow.
    auto *titleRowWidget = new QWidget(m_card);
    m_titleRow = new QBoxLayout(QBoxLayout::LeftToRight, titleRowWidget);
    m_titleRow->setContentsMargins(0, 4, 0, 4);
    m_titleRow->setSpacing(12);
    m_title = plainLabel(QString(), "heading", titleRowWidget);
    m_title->setObjectName(QStringLiteral("ficheTitle"));
    m_title->setWordWrap(true);
    m_titleRow->addWidget(m_title, 1);
    m_doneControl = buildDoneControl(titleRowWidget);
    m_titleRow->addWidget(m_doneControl, 0, Qt::AlignRight | Qt::AlignVCenter);
    body->addWidget(titleRowWidget);

    m_campaignLine = new QWidget(m_card);
    auto *line = new QHBoxLayout(m_campaignLine);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    line->addWidget(plainLabel(QStringLiteral("Campagne : "), "smallMuted", m_campaignLine));
    auto *link = new LinkLabel(QString(), m_ctx.links, m_campaignLine);
    link->setObjectName(QStringLiteral("campaignLink"));
    link->setStyleSheet(QStringLiteral("font-size: 13px;"));
    link->setWordWrap(true);
    // The campaign is read at the click as well; 0 stands for no campaign.
    link->setInternalAction([this] {
        if (m_campaignId)
            m_ctx.router.push(QStringLiteral("/campaign/%1").arg(m_campaignId));
    });
    m_campaignLink = link;
    line->addWidget(link, 1);
    body->addWidget(m_campaignLine);

    m_loading = new QWidget(m_card);
    m_loading->setObjectName(QStringLiteral("loadingDetail"));
    auto *lv = new QVBoxLayout(m_loading);
    lv->setContentsMargins(16, 40, 16, 40);
    lv->addWidget(new Spinner(m_loading), 0, Qt::AlignHCenter);
    lv->addSpacing(12);
    auto *loadingText = plainLabel(QStringLiteral("Chargement du détail…"), "smallMuted", m_loading);
    loadingText->setAlignment(Qt::AlignCenter);
    lv->addWidget(loadingText);
    body->addWidget(m_loading);

    m_photos = new QWidget(m_card);
    body->addWidget(m_photos);
    m_objectLine = new QWidget(m_card);
    body->addWidget(m_objectLine);
    m_editMissingNote = alertLabel(QStringLiteral("info"),
                                   QStringLiteral("Données de saisie non chargées : connectez-vous au serveur pour les charger."),
                                   m_card);
    m_editMissingNote->setObjectName(QStringLiteral("editDataMissing"));
    body->addSpacing(16);
    body->addWidget(m_editMissingNote);
    m_formHolder = new QWidget(m_card);
    // This holder keeps its layout for good, while the form sections inside it come and go with
    // the fiches.
    m_formHolderLayout = column(m_formHolder);
    body->addWidget(m_formHolder);
    m_related = new QWidget(m_card);
    body->addWidget(m_related);
}

// Brings the whole page in line with the cached state. It runs often, so the costly parts are
// rebuilt only when their signature changes, and the form only when there is none; what is being
// typed is left alone.
void FicheView::refresh()
{
    if (!m_page)
        buildSkeleton();
    const SyncState &state = m_ctx.cache.state();
    const auto f = fiche();
    m_notFound->setVisible(!f);
    m_card->setVisible(bool(f));
    // The form is dropped too: it was built on a record that is no longer in the cache.
    if (!f) {
        m_prev->setEnabled(false);
        m_next->setEnabled(false);
        m_position->clear();
        m_errorAlert->hide();
        m_pendingNote->hide();
        m_draftNote->hide();
        m_missingLists->hide();
        dropForm();
        return;
    }
    const auto campaign = state.campaignOfFiche(f->id);
    // Previous and next follow the campaign's list as shown, with the filter chosen there.
    const ListFilter filter = campaign ? m_ctx.filters.value(campaign->id) : ListFilter{};
    const ListNeighbours around = campaign ? listNeighbours(*campaign, filter, f->id) : ListNeighbours{};
    m_previousId = around.previous;
    m_nextId = around.next;
    m_prev->setEnabled(bool(around.previous));
    m_next->setEnabled(bool(around.next));
    QString whereText;
    // The position counts from 0, and a negative one means the fiche has no place in the list.
    // Position 4 of 20 reads "Fiche 5 / 20".
    if (around.position >= 0)
        whereText = QStringLiteral("Fiche %1 / %2").arg(around.position + 1).arg(around.count);
    // Names the chosen chip when there is one; another active criterion, such as a search text,
    // gets the general word.
    if (filter.isActive() && !whereText.isEmpty())
        whereText += QStringLiteral(" — ") + (filter.chip != FicheFilter::All ? filterLabel(filter.chip) : QStringLiteral("filtrées"));
    m_position->setText(whereText);
    updateNotes(*f);

    m_idno->setText(f->idno);
    m_title->setText(f->label);
    const bool narrow = m_ctx.responsive.narrow();
    m_titleRow->setDirection(narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    m_titleRow->setAlignment(m_doneControl, narrow ? Qt::AlignLeft : Qt::AlignRight | Qt::AlignVCenter);
    updateDoneControl(shownDoneState(*f));
    m_campaignId = campaign ? campaign->id : 0;
    m_campaignLine->setVisible(bool(campaign));
    if (campaign)
        m_campaignLink->setText(campaign->label);

    // Taken as loading only while the record still lacks its detail, so loading details again does
    // not hide a page already filled.
    const bool loading = state.loadingFiche() && !f->detailLoaded;
    m_loading->setVisible(loading);
    m_formHolder->setVisible(!loading && m_formReady);
    m_photos->setVisible(!loading);
    m_objectLine->setVisible(!loading);
    m_related->setVisible(!loading);
    m_editMissingNote->setVisible(!loading && !m_formReady && m_editMissing);
    // The parts below are hidden while loading and need the detail, so their rebuilding waits for
    // a later refresh().
    if (loading)
        return;

    const auto photos = photoList(*f);
    QString photoSignature;
    // A thumbnail may be a whole picture as inline data, so its first 256 characters and its
    // length stand for it, which keeps the comparison short. The full source is included as it is.
    for (const auto &ph : photos)
        photoSignature += ph.thumb.left(256) + QString::number(ph.thumb.size()) + QLatin1Char('|') + ph.full + QLatin1Char('\n');
    if (contentChanged(m_photos, photoSignature)) {
        auto *pv = column(m_photos);
        if (!photos.empty()) {
            pv->setContentsMargins(0, 12, 0, 0);
            auto *strip = new QWidget(m_photos);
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
                // Carried on the widget so that eventFilter() knows what to open for the thumbnail
                // that was pressed.
                thumb->setProperty("fullSource", photos[i].full);
                thumb->installEventFilter(this);
                wrap->addWidget(thumb);
            }
            pv->addWidget(strip);
        }
    }

    const QString objectText = f->objectLabel.value_or(QString());
    const QString objectUrl = objectLink(*f, m_ctx.settings.current().baseUrl);
    if (contentChanged(m_objectLine, objectText + QLatin1Char('\n') + objectUrl)) {
        auto *ov = column(m_objectLine);
        ov->setContentsMargins(0, 12, 0, 0);
        auto *objectLine = new KeyValueList(m_ctx.responsive, m_objectLine);
        objectLine->setObjectName(QStringLiteral("objectLine"));
        auto *objectValue = new QWidget;
        auto *wrap = new WrapLayout(8, 2, objectValue);
        if (!objectText.isEmpty()) {
            auto *l = plainLabel(objectText, nullptr, objectValue);
            l->setObjectName(QStringLiteral("objectLabel"));
            wrap->addWidget(l);
            if (!objectUrl.isEmpty()) {
                auto *open = new LinkLabel(QStringLiteral("↗ fiche objet"), m_ctx.links, objectValue);
                open->setObjectName(QStringLiteral("objectLink"));
                open->setStyleSheet(QStringLiteral("font-size: 13px;"));
                open->setUrl(objectUrl);
                open->setExternal(true);
                wrap->addWidget(open);
            }
        } else {
            wrap->addWidget(plainLabel(QStringLiteral("—"), "muted", objectValue));
        }
        objectLine->addRow(QStringLiteral("Objet"), objectValue);
        ov->addWidget(objectLine);
    }

    // Built once for each opened fiche. Later refreshes skip this block, otherwise a
    // synchronization during typing would replace the fields under the cursor.
    if (m_formReady && !m_formSection) {
        auto *section = new QWidget(m_formHolder);
        section->setObjectName(QStringLiteral("formSection"));
        auto *sv = new QVBoxLayout(section);
        sv->setContentsMargins(0, 22, 0, 0);
        sv->setSpacing(0);
        sv->addWidget(sectionTitle(QStringLiteral("Données de récolement"), section));
        // The form is given the address of m_model and works on it directly. That is why later
        // code assigns to m_model in place and then calls reloadValues().
        m_form = new FicheForm(m_ctx, f, &m_model, section);
        connect(m_form, &FicheForm::dirty, this, &FicheView::onDirty);
        sv->addWidget(m_form);
        sv->addSpacing(16);
        m_conflictBox = new QWidget(section);
        m_conflictBox->setObjectName(QStringLiteral("conflictBox"));
        m_conflictBox->hide();
        sv->addWidget(m_conflictBox);
        sv->addSpacing(8);
        sv->addWidget(buildSaveBar(section));
        m_formHolderLayout->addWidget(section);
        m_formSection = section;
        // Has to come after m_formSection is set, since updateConflicts() returns at once without
        // it.
        updateConflicts();
        // The keyboard goes on with the fiche: its first field, unless the user is typing
        // elsewhere (the search) meanwhile.
        if (std::exchange(m_focusFirstField, false)) {
            QWidget *focused = QApplication::focusWidget();
            if (!focused || !ScanDetector::isTextInput(focused) || isAncestorOf(focused))
                m_form->focusFirstField();
        }
    }
    if (m_formSection)
        updateSaveBar();

    QString relatedSignature;
    if (f->related)
        for (const RelatedRecord &r : f->related->occurrences)
            relatedSignature += r.label + QLatin1Char('\t') + r.relationshipTypename.value_or(QString()) + QLatin1Char('\n');
    // contentChanged() is evaluated first on purpose: when the list has become empty, the old rows
    // are still removed and only the rebuilding is skipped.
    if (contentChanged(m_related, relatedSignature) && !relatedSignature.isEmpty()) {
        auto *bottom = column(m_related);
        bottom->addSpacing(22);
        bottom->addWidget(sectionTitle(QStringLiteral("Campagnes et fiches liées"), m_related));
        bottom->addSpacing(10);
        auto *list = new QWidget(m_related);
        list->setObjectName(QStringLiteral("relatedList"));
        auto *lv = column(list, 4);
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

// Makes the thumbnails act as buttons for the mouse and the keyboard. They are recognized by
// object name, so the name given in refresh() must stay the same as here.
bool FicheView::eventFilter(QObject *o, QEvent *e)
{
    if (o->objectName() == QLatin1String("photoThumb")) {
        // Acts on the release of the left button, not on the press, so the viewer does not open
        // between the two and receive the rest of the click.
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

// Null until the details are loaded and the form built, and again once dropForm() has run.
FicheForm *FicheView::form() const
{
    return m_form;
}
