#pragma once
// The fiche screen: the check of one object, its done status, photographs and form.
#include "form/formmodel.h"
#include "ui/context.h"

#include <QCoroTask>
#include <QPointer>
#include <memory>

class Card;
class Coalescer;
class FicheForm;
class PhotoViewer;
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
    FicheForm *form() const;

    QCoro::Task<void> save();
    QCoro::Task<void> changeDone(QString status);
    // "Présent, RAS" (Ctrl+Entrée): the object found without anomaly, in one verified write.
    QCoro::Task<void> presentRas();
    // "Réessayer": what is on screen and the fiche's pending change, sent now.
    QCoro::Task<void> retryPending();
    bool editDataMissing() const { return m_editMissing; }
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
    QWidget *buildDoneControl(QWidget *parent, const QString &status);
    QWidget *buildSaveBar(QWidget *parent);
    void updateSaveBar();
    void onPendingSent(qint64 ficheId);
    void showRebuiltKeeping(FormModel rebuilt, std::vector<std::string> kept);
    QWidget *buildPendingNote(QWidget *parent, const Fiche &fiche);
    // The status the control shows: the one not yet sent, else the cached one.
    QString shownDoneState(const Fiche &fiche) const;

    UiContext &m_ctx;
    QString m_idText;
    qint64 m_id = 0;
    bool m_idValid = false;
    quint64 m_generation = 0;
    FormModel m_model;
    bool m_formReady = false;
    std::vector<std::string> m_changed;
    std::vector<std::string> m_changedDuringSave;
    bool m_saving = false;
    bool m_saved = false;
    bool m_doneSaving = false;
    bool m_retrying = false;
    // The fiche's edit data could not be loaded (offline, never loaded before).
    bool m_editMissing = false;
    QVBoxLayout *m_outer;
    QWidget *m_page = nullptr;
    QWidget *m_navArea = nullptr;
    Card *m_notFound = nullptr;
    Card *m_card = nullptr;
    QWidget *m_top = nullptr;
    QWidget *m_formHolder = nullptr;
    QVBoxLayout *m_formHolderLayout = nullptr;
    QWidget *m_bottom = nullptr;
    QPointer<QWidget> m_formSection;
    QPointer<FicheForm> m_form;
    QPushButton *m_saveButton = nullptr;
    QPushButton *m_rasButton = nullptr;
    bool m_rasSaved = false;   // the last save was "Présent, RAS"
    QLabel *m_saveState = nullptr;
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
    QPushButton *m_close;
};
