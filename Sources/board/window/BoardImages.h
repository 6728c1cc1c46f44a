#pragma once

#include <QByteArray>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class QPainter;

// The one cache of board pictures: each picture is downloaded once however
// many views ask for it at the same time, decoded straight to the size the
// caller needs, and kept in memory under a cost limit. Main thread only;
// decoding runs on a worker and only the picture comes back.
class BoardImages {
 public:
  using Callback = std::function<void(std::optional<QImage>)>;
  // Why a picture did not come: the board answered that it has no such file
  // (or sent what is no picture it can take), or the board did not answer.
  enum class Failure { missing, unreachable };
  // What one download brought.
  using Fetched = std::variant<QImage, Failure>;
  using FetchDone = std::function<void(Fetched)>;
  // Fetches and decodes one picture; `done` runs on the main thread. Tests
  // give a fetcher of their own.
  using Fetcher = std::function<void(const QUrl& url, std::optional<int> maxPixels, FetchDone done)>;

  static constexpr qint64 kCacheLimit = 0x3000000;  // 48 MiB of pictures
  static constexpr qint64 kCropLimit = 0x1000000;   // 16 MiB of crops
  static constexpr std::chrono::milliseconds kTimeout{15000};
  // A full-size decode may take this much memory at most; a picture that
  // needs more is treated as unreadable rather than exhausting memory.
  static constexpr int kFullDecodeLimitMiB = 256;
  // A reply body larger than this is dropped unread.
  static constexpr qint64 kMaxBody = 64LL * 1024 * 1024;
  // Views that paint from memory ask for a picture that failed again only
  // after a while. A board that did not answer (starting, restarting, busy)
  // may well have the picture: soon. A file the board did not have is mostly
  // written with a change of its kesp, which asks at once (`cachedOrLoad`);
  // one written behind the board's back (by hand, by an agent) shows this
  // much later.
  static constexpr std::chrono::milliseconds kUnreachableRetry{3000};
  static constexpr std::chrono::milliseconds kMissingRetry{30000};
  // More failed pictures than any board shows at once; past it the memory of
  // them starts over.
  static constexpr qsizetype kFailuresKept = 4096;

  static BoardImages& shared();
  explicit BoardImages(Fetcher fetcher = {});
  ~BoardImages();
  BoardImages(const BoardImages&) = delete;
  BoardImages& operator=(const BoardImages&) = delete;

  // The picture from memory (called back before returning) or after one
  // download shared with every request for the same key in flight; kept when
  // any of them asked to keep it.
  void load(const QUrl& url, std::optional<int> maxPixels, bool keep, Callback callback);
  std::optional<QImage> cached(const QUrl& url, std::optional<int> maxPixels) const;
  // For views that paint from memory: the picture when it is kept, else a
  // download that keeps it, with `arrived` called once it came so the view
  // paints again. A failed download calls nothing, and the failure is
  // remembered, so a missing picture does not set off a download on every
  // paint: it is asked again once its retry time passed, or at once when
  // `version` (what the caller knows of the picture's kesp, such as the time
  // it was last changed) differs from the one it failed under.
  std::optional<QImage> cachedOrLoad(const QUrl& url, std::optional<int> maxPixels, std::function<void()> arrived,
                                     const QString& version = {});
  // The crop of `image` around `focus` (unit coordinates, y from the top)
  // with `aspect` (width over height), `span` of its width; none when it
  // cannot be made or the inputs are not finite numbers in range.
  std::optional<QImage> cropped(const QImage& image, const std::optional<QUrl>& url, std::optional<int> maxPixels,
                                QPointF focus, double span, double aspect);
  // Empties both caches and forgets the failures (downloads in flight still
  // complete).
  void empty();

  static qint64 imageCost(const QImage& image);
  // max(width, 1) x max(height, 1) x 4, in 64 bits.
  static qint64 imageCost(qint64 width, qint64 height);
  static QString key(const QUrl& url, std::optional<int> maxPixels);
  // None when a value is not finite or its rounded key figure leaves the
  // 32-bit range.
  static std::optional<QString> cropKey(const QUrl& url, std::optional<int> maxPixels, QPointF focus, double span,
                                        double aspect);
  // Decodes a picture: downsized to fit `maxPixels` on its longer side when
  // given (never enlarged), oriented as its metadata says, bounded in memory.
  static std::optional<QImage> decode(const QByteArray& data, std::optional<int> maxPixels);
  // The size a decoded picture has in its file: a picture downsized on
  // decoding carries it, any other is its own size.
  static QSize savedSize(const QImage& image);

  // How many downloads are in flight, and the sizes of the caches.
  int inFlight() const { return static_cast<int>(waiting_.size()); }
  qint64 cacheCost() const { return cache_.totalCost(); }
  qint64 cropCost() const { return cropCache_.totalCost(); }

 private:
  struct Waiting {
    bool keep = false;
    // The version the last view that painted it knew.
    QString version;
    std::vector<Callback> callbacks;
  };
  struct Failed {
    Failure why = Failure::missing;
    std::chrono::milliseconds at{0};
    QString version;
  };
  void ask(const QString& key, const QUrl& url, std::optional<int> maxPixels, bool keep, const QString& version,
           Callback callback);
  void finished(const QString& key, Fetched fetched);
  Fetcher networkFetcher();

  Fetcher fetcher_;
  QCache<QString, QImage> cache_;
  QCache<QString, QImage> cropCache_;
  QHash<QString, Waiting> waiting_;
  QHash<QString, Failed> failed_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// One picture's bytes from the board, or why they did not come (a body past
// `maxBody` bytes is missing), `done` on the main thread; call on the main
// thread. Over the network toolkit, so it lives in the network module
// (capture/APISend.h says why).
using BoardImageBytes = std::variant<QByteArray, BoardImages::Failure>;
void fetchBoardImageBytes(const QUrl& url, std::chrono::milliseconds timeout, qint64 maxBody,
                          std::function<void(BoardImageBytes)> done);

// The per-view loader: the last address asked for, its picture, and whether
// it failed. A later address replaces an earlier one whose picture arrives late.
class ImageLoader : public QObject {
  Q_OBJECT

 public:
  explicit ImageLoader(BoardImages& images = BoardImages::shared(), QObject* parent = nullptr);

  std::optional<QImage> image;
  bool failed = false;
  std::optional<QUrl> url;

  void load(const std::optional<QUrl>& url, std::optional<int> maxPixels);

 signals:
  void changed();

 private:
  BoardImages& images_;
};

// What a remote picture shows.
enum class RemoteShow { pictureFailed, crop, fill, fit, placeholder };
// A picture with no size, or narrower or wider than 1:8, counts as failed.
bool isStrip(const QSizeF& size);
RemoteShow remoteShow(const std::optional<QImage>& image, bool fill, bool hasFocus);
// "No picture" once the loader failed, else nothing.
QString placeholderText(bool failed);
// "1200 x 3 px": whole points, fractions dropped.
QString pictureDimensionText(const QSizeF& size);
QString pictureFailedTip(const QSizeF& size);
extern const QString kPictureFailed;
extern const QString kNoPicture;

// Paints a picture failure into `rect`.
void paintPictureFailed(QPainter& p, const QRectF& rect, const QSizeF& size, bool small);

// A picture from the board at an address, with its placeholder and failure.
class RemoteImage : public QWidget {
  Q_OBJECT

 public:
  explicit RemoteImage(BoardImages& images = BoardImages::shared(), QWidget* parent = nullptr);

  void setUrl(const std::optional<QUrl>& url);
  std::optional<int> max;
  bool fill = false;
  std::optional<QPointF> focus;
  double span = 0.45;

  ImageLoader& loader() { return loader_; }
  // Paints what the view shows into `space`; views that frame the picture
  // their own way paint through this.
  void paintInto(QPainter& p, const QRectF& space);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  BoardImages& images_;
  ImageLoader loader_;
  std::optional<QUrl> url_;
};
