#pragma once
// The fiche screen: the check of one object, its done status, photographs and form.
#include "form/formmodel.h"
#include "ui/context.h"

#include <QCoroTask>
#include <QPointer>
#include <memory>
#include <optional>

class Card;
class Coalescer;
class FicheForm;
class PhotoViewer;
class QBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
struct Fiche;

struct PhotoSource {
    QString thumb;
    QString full;
    bool operator==(const PhotoSource &) const = default;
};
// The photo strip of a fiche: thumbnails and full sources of its object's media.
std::vector<PhotoSource> photoList(const Fiche &fiche);
// Back-office links; empty when they do not apply.
QString objectLink(const Fiche &fiche, const QString &baseUrl);
QString ficheLink(qint64 ficheId, const QString &baseUrl);

class FicheView : public Screen {
    Q_OBJECT
public:
    explicit FicheView(UiContext &ctx, QWidget *parent = nullptr);
    ~FicheView() override;
    void setRouteId(const QString &id) override;

    // State, for tests.
    bool formReady() const { return m_formReady; }
    const std::vector<std::string> &changedGroups() const { return m_changed; }
    bool saving() const { return m_saving; }
    bool saved() const { return m_saved; }
    bool doneSaving() const { return m_doneSaving; }
    QString viewedPhoto() const;
    FormModel &model() { return m_model; }
    // The values the form was built from: what the server held when the user started typing.
    const FormModel &baseModel() const { return m_base; }
    FicheForm *form() const;
    // Groups another user changed on the server since the form was built, waiting for a choice.
    const std::vector<std::string> &conflicts() const { return m_conflicts; }

    QCoro::Task<void> save();
    QCoro::Task<void> changeDone(QString status);
    // "Présent, RAS" (Ctrl+Entrée): the object found without anomaly, in one verified write.
    QCoro::Task<void> presentRas();
    // "Réessayer": what is on screen and the fiche's pending change, sent now.
    QCoro::Task<void> retryPending();
    // "Abandonner": the typed values are dropped; the form shows the server's again.
    void discardChanges();
    // A conflict's choice for one group: keep the typed values over the server's, or take theirs.
    void keepMine(const std::string &groupCode);
    void takeTheirs(const std::string &groupCode);
    bool editDataMissing() const { return m_editMissing; }
    qint64 ficheId() const { return m_idValid ? m_id : 0; }
    void viewPhoto(const QString &full);
    void closePhoto();

private:
    QCoro::Task<void> open(qint64 id, quint64 generation);
    void refresh();
    void buildSkeleton();
    void dropForm();
    bool eventFilter(QObject *, QEvent *) override;
    void onDirty(const QString &groupCode);
    std::shared_ptr<Fiche> fiche() const;
    QWidget *buildDoneControl(QWidget *parent);
    void updateDoneControl(const QString &status);
    QWidget *buildSaveBar(QWidget *parent);
    void updateSaveBar();
    void updateConflicts();
    void onPendingSent(qint64 ficheId);
    void showRebuiltKeeping(FormModel rebuilt, std::vector<std::string> kept);
    QWidget *buildNotes(QWidget *parent);
    void updateNotes(const Fiche &fiche);
    // Keeps what is typed and not saved as the fiche's draft in data.json, at once.
    void keepDraft();
    // A date of the form the server could not take, said next to its field.
    bool formValid() const;
    // The status the control shows: the one not yet sent, else the cached one.
    QString shownDoneState(const Fiche &fiche) const;

    UiContext &m_ctx;
    QString m_idText;
    qint64 m_id = 0;
    bool m_idValid = false;
    quint64 m_generation = 0;
    FormModel m_model;
    FormModel m_base;
    bool m_formReady = false;
    std::vector<std::string> m_changed;
    std::vector<std::string> m_changedDuringSave;
    std::vector<std::string> m_conflicts;
    bool m_saving = false;
    bool m_saved = false;
    bool m_doneSaving = false;
    bool m_retrying = false;
    // The typed values shown were kept from an earlier visit (a draft), not typed now.
    bool m_draftRestored = false;
    QString m_saveError;
    // The fiche's edit data could not be loaded (offline, never loaded before).
    bool m_editMissing = false;
    std::optional<qint64> m_previousId, m_nextId;
    qint64 m_campaignId = 0;
    QVBoxLayout *m_outer;
    QWidget *m_page = nullptr;
    Card *m_notFound = nullptr;
    Card *m_card = nullptr;
    // Built once per screen and updated in place: a refresh never takes the focus, the scroll
    // position or an assistive tool's place away.
    QPushButton *m_prev = nullptr;
    QPushButton *m_next = nullptr;
    QLabel *m_position = nullptr;
    QLabel *m_errorAlert = nullptr;
    QLabel *m_sinceFinalAlert = nullptr;
    QWidget *m_pendingNote = nullptr;
    QLabel *m_pendingAlert = nullptr;
    QPushButton *m_retry = nullptr;
    QLabel *m_elsewhereAlert = nullptr;
    QWidget *m_draftNote = nullptr;
    QLabel *m_missingLists = nullptr;
    QLabel *m_idno = nullptr;
    QLabel *m_title = nullptr;
    QBoxLayout *m_titleRow = nullptr;
    QWidget *m_doneControl = nullptr;
    QLabel *m_doneNote = nullptr;
    QPushButton *m_doneYes = nullptr;
    QPushButton *m_doneNo = nullptr;
    QWidget *m_campaignLine = nullptr;
    QLabel *m_campaignLink = nullptr;
    QWidget *m_loading = nullptr;
    QWidget *m_photos = nullptr;
    QWidget *m_objectLine = nullptr;
    QLabel *m_editMissingNote = nullptr;
    QWidget *m_related = nullptr;
    QWidget *m_formHolder = nullptr;
    QVBoxLayout *m_formHolderLayout = nullptr;
    QPointer<QWidget> m_formSection;
    QPointer<FicheForm> m_form;
    QPushButton *m_saveButton = nullptr;
    QPushButton *m_discardButton = nullptr;
    QPushButton *m_rasButton = nullptr;
    bool m_rasSaved = false;   // the last save was "Présent, RAS"
    bool m_focusFirstField = false;   // a fiche just opened: its form takes the keyboard
    QLabel *m_saveState = nullptr;
    QPointer<QWidget> m_conflictBox;
    QPointer<PhotoViewer> m_viewer;
    Coalescer *m_coalescer;
};

// The full-window photo viewer: Escape, the close button and the dark backdrop close it; the
// photo itself does not.
class PhotoViewer : public QWidget {
    Q_OBJECT
public:
    PhotoViewer(const QString &source, QWidget *window);
    QString source() const { return m_source; }

signals:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    bool eventFilter(QObject *, QEvent *) override;

private:
    void relayout();
    QString m_source;
    class ImageBox *m_image;
    QLabel *m_failure;
    QPushButton *m_close;
};
