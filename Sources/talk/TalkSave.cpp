// A talk inside a kesp: the talk's files and cut are made side by side, then
// its frames, moments, transcript, movie and contact sheet join the kesp's
// body, within the body's size budget.

#include "talk/TalkResult.h"

#include "kesp/Pictures.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>
#include <future>
#include <map>

namespace {

// Puts a finished talk into a kesp's JSON body. save fills kept first, because keptMoments and the
// frame numbers are positions in it, then has the movie cut on a worker thread while write makes
// the files. addTalk asks fields for the talk's JSON, which carries frame, moment and sentence
// times on the cut movie's clock when there is a cut, and merges it into the body. Last, it
// estimates the body's size and drops large optional fields while the limit is exceeded.
constexpr qint64 kMostBody = 60'817'408;   // bytes of the body's JSON text
// Base64 turns 3 bytes into 4 characters, so a movie at this limit takes 41,943,040 of the body's
// bytes and leaves 18,874,368 for the rest.
constexpr qint64 kMostMovie = 31'457'280;  // bytes of the movie before Base64
constexpr JpegUse kSaveNumberedURL{1600, 0.82};
constexpr JpegUse kSaveCloseUpURL{1600, 0.88};
constexpr JpegUse kSheetURL{1600, 0.85};

const QString kMovieTooLarge = QStringLiteral("recording's video left out: over 30 MB");
const QString kVideoOverBudget = QStringLiteral("recording's video left out: the kesp was over 60 MB");
const QString kPictureOverBudget = QStringLiteral("a picture left out: the kesp was over 60 MB");
const QString kMoviePrefix = QStringLiteral("data:video/mp4;base64,");

std::vector<std::pair<double, double>> momentRanges(const std::vector<TalkMoment>& moments) {
  std::vector<std::pair<double, double>> out;
  for (const TalkMoment& m : moments) out.emplace_back(m.t, m.end);
  return out;
}

// Makes the key stored in TalkMadeCut::times: start, end, start, end. Comparing it with == works
// because both sides copy the moments' times without arithmetic.
std::vector<double> flat(const std::vector<std::pair<double, double>>& ranges) {
  std::vector<double> out;
  for (const auto& [a, b] : ranges) {
    out.push_back(a);
    out.push_back(b);
  }
  return out;
}

std::vector<std::pair<double, double>> sentenceRanges(const std::vector<TalkWord>& sentences) {
  std::vector<std::pair<double, double>> out;
  for (const TalkWord& s : sentences) out.emplace_back(s.t, s.end);
  return out;
}

// Counts bytes without building the encoded text, which can be tens of megabytes. A surrogate pair
// takes 4 bytes, all counted at its high half: "é" gives 2, "€" 3 and an emoji pair 4 + 0.
qint64 utf8Size(const QString& text) {
  qint64 n = 0;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u < 0x80) n += 1;
    else if (u < 0x800) n += 2;
    else if (QChar::isHighSurrogate(u)) n += 4;
    else if (QChar::isLowSurrogate(u)) n += 0;
    else n += 3;
  }
  return n;
}

QJsonObject contextOf(const QJsonObject& body) {
  const QJsonValue v = body.value(QStringLiteral("context"));
  return v.isObject() ? v.toObject() : QJsonObject();
}

}  // namespace

qint64 estimatedJSONSize(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::String:
      return utf8Size(value.toString()) + 2;
    case QJsonValue::Object: {
      const QJsonObject o = value.toObject();
      qint64 n = 2;
      // The 4 covers the key's quotes, the colon and the comma, so {"t": 1.5} comes to 2 + 1 + 16
      // + 4 = 23. addTalk subtracts a dropped field by the same formula; both have to change
      // together.
      for (auto it = o.begin(); it != o.end(); ++it) n += utf8Size(it.key()) + estimatedJSONSize(it.value()) + 4;
      return n;
    }
    case QJsonValue::Array: {
      qint64 n = 2;
      for (const QJsonValue& v : value.toArray()) n += estimatedJSONSize(v) + 1;
      return n;
    }
    default:
      return 16;
  }
}

std::optional<QString> TalkResult::save(const std::vector<int>& keep, bool clip, QJsonObject& body) {
  kept.clear();
  for (int i : keep) {
    if (i >= 0 && std::size_t(i) < frames.size() && frames[std::size_t(i)].image) kept.push_back(i);
  }
  std::sort(kept.begin(), kept.end());
  const std::vector<std::pair<double, double>> ranges = momentRanges(keptMoments());
  const bool cutting = clip && !silent();
  std::future<std::optional<TalkCut>> cut;
  if (cutting) {
    // The worker gets its inputs as copies, because write changes this result meanwhile.
    // std::launch::async forces a thread; the default policy could put the work off until get()
    // and lose the overlap.
    cut = std::async(std::launch::async, [movie = movie, ranges, seconds = seconds, dir = dir,
                                          said = sentenceRanges(sentences), greys = greys] {
      return cutToMoments(movie, ranges, seconds, dir, said, greys);
    });
  }
  write(keep);
  // The entry is stored even when it holds no cut, so fields sees that these times were already
  // tried and does not cut again.
  if (cutting) madeCut = TalkMadeCut{flat(ranges), cut.get()};
  return addTalk(*this, clip, body);
}

QJsonObject TalkResult::fields(bool clip) const {
  QJsonObject out;
  const std::vector<TalkMoment> moments = keptMoments();
  std::optional<TalkCut> cut;
  if (clip) {
    const std::vector<std::pair<double, double>> ranges = momentRanges(moments);
    // A stored cut is reused only for exactly the same moment times. Otherwise the movie is cut
    // here, which blocks, and since this method is const the result is not remembered for the next
    // call.
    if (madeCut && madeCut->times == flat(ranges)) {
      cut = madeCut->cut;
    } else {
      cut = cutToMoments(movie, ranges, seconds, dir, sentenceRanges(sentences), greys);
    }
  }
  const auto mapped = [&cut](double t) { return talkDecimal(cut ? TalkResult::onCut(*cut, t) : t); };

  if (!kept.empty()) {
    std::map<int, int> firstMoment;
    for (std::size_t m = 0; m < moments.size(); ++m) {
      // Moments can share a frame. emplace ignores a key it already has, so a frame listed by
      // moments 0 and 1 is credited to moment 0.
      for (int f : moments[m].frames) firstMoment.emplace(f, int(m));
    }

    std::vector<TalkNoteImage> urls = noteImages;
    if (urls.size() != numbered.size()) {
      urls.clear();
      for (std::size_t i = 0; i < numbered.size(); ++i) {
        TalkNoteImage u;
        u.image = jpegDataURL(numbered[i], kSaveNumberedURL.maxWidth, kSaveNumberedURL.quality);
        const std::optional<QImage>& crop = i < kept.size() ? frames[std::size_t(kept[i])].crop : std::nullopt;
        if (crop) u.crop = jpegDataURL(*crop, kSaveCloseUpURL.maxWidth, kSaveCloseUpURL.quality);
        urls.push_back(u);
      }
    }
    QJsonArray frameList;
    for (std::size_t i = 0; i < kept.size() && i < numbered.size(); ++i) {
      if (i >= urls.size() || !urls[i].image) continue;
      const TalkFrame& f = frames[std::size_t(kept[i])];
      QJsonObject o{{"t", mapped(f.t)}, {"image", *urls[i].image}, {"said", f.caption()}, {"why", f.why}};
      const auto first = firstMoment.find(int(i));
      if (first != firstMoment.end()) o.insert("moment", first->second);
      if (urls[i].crop) o.insert("crop", *urls[i].crop);
      frameList.append(o);
    }
    out.insert("frames", frameList);

    // Kept marks are numbered 1, 2, 3 … in the order they appear.
    std::map<int, int> renumber;
    for (const TalkMoment& m : moments) {
      for (const TalkMark& mark : m.marks) {
        const int next = int(renumber.size()) + 1;
        renumber[mark.n] = next;
      }
    }
    QJsonArray momentList;
    for (const TalkMoment& m : moments) {
      QJsonObject o{{"t", mapped(m.t)},
                    {"end", mapped(m.end)},
                    {"said", m.edited ? *m.edited : m.said},
                    {"pointed", QJsonArray::fromStringList(m.pointed)}};
      QJsonArray frameNumbers;
      for (int f : m.frames) frameNumbers.append(f);
      o.insert("frames", frameNumbers);
      if (!m.did.isEmpty()) o.insert("did", QJsonArray::fromStringList(m.did));
      if (!m.marks.empty()) {
        QJsonArray marks;
        // An edited moment sends its new wording only: its marks lose their text here and "marked"
        // is left out below.
        for (const TalkMark& mark : m.marks) {
          const auto to = renumber.find(mark.n);
          marks.append(QJsonObject{{"n", to != renumber.end() ? to->second : mark.n},
                                   {"t", mapped(mark.t0)},
                                   {"end", mapped(mark.t1)},
                                   {"what", mark.what},
                                   {"said", m.edited ? QString() : mark.said}});
        }
        o.insert("marks", marks);
        if (!m.edited && !m.marked.isEmpty()) {
          // Two steps, so a number already replaced is not replaced again.
          QString marked = m.marked;
          // Say 2 becomes 1 and 3 becomes 2. "[3]" turns into "[#2]", which the pass for 2 does
          // not match, and ends as "[2]"; without the "#" it would go on to "[1]".
          for (auto it = renumber.rbegin(); it != renumber.rend(); ++it)
            marked.replace(QStringLiteral("[%1]").arg(it->first), QStringLiteral("[#%1]").arg(it->second));
          marked.replace(QStringLiteral("[#"), QStringLiteral("["));
          o.insert("marked", marked);
        }
      }
      momentList.append(o);
    }
    out.insert("moments", momentList);

    QJsonArray transcript;
    for (const TalkWord& s : sentences) {
      if (cut) {
        // Both sides are on the recording's clock, and touching is not overlapping: a sentence
        // from 10 to 12 is left out beside a range that starts at 12.
        const bool overlaps = std::any_of(cut->ranges.begin(), cut->ranges.end(),
                                          [&s](const auto& r) { return r.first < s.end && s.t < r.second; });
        if (!overlaps) continue;
      }
      transcript.append(QJsonObject{{"t", mapped(s.t)}, {"end", mapped(s.end)}, {"text", s.text}});
    }
    if (!transcript.isEmpty()) out.insert("transcript", transcript);
  }

  if (clip) {
    const QString file = cut ? cut->url : movie;
    const QFileInfo info(file);
    if (info.exists() && info.size() <= kMostMovie) {
      QFile f(file);
      if (f.open(QIODevice::ReadOnly)) {
        // Asking for one byte more than allowed reveals a file that grew after the size check,
        // without reading all of it.
        const QByteArray data = f.read(kMostMovie + 1);
        if (f.error() == QFile::NoError && data.size() <= kMostMovie)
          out.insert("clip", kMoviePrefix + QString::fromLatin1(data.toBase64()));
      }
    }
  }

  QJsonObject talk{{"seconds", talkDecimal(cut ? cut->seconds : seconds)},
                   {"words", words},
                   {"frames", int(kept.size())},
                   {"moments", int(moments.size())},
                   {"lang", "en-US"},
                   {"engine", engine}};
  const QJsonArray picked = picksContext(picks, displayFrame);
  if (!picked.isEmpty()) talk.insert("picks", picked);
  // These ranges stay on the recording's clock, unlike the mapped times above, so a reader can
  // work back from the cut movie to the full recording.
  if (cut) {
    talk.insert("recorded", talkDecimal(seconds));
    QJsonArray ranges;
    for (const auto& [a, b] : cut->ranges) ranges.append(QJsonArray{talkDecimal(a), talkDecimal(b)});
    talk.insert("cut", ranges);
  }
  out.insert("talk", talk);
  return out;
}

std::optional<QString> addTalk(const TalkResult& talk, bool clip, QJsonObject& body) {
  const bool talkClip = clip && !talk.silent();
  QJsonObject fields = talk.fields(talkClip);

  if (talk.silent()) {
    fields.remove("transcript");
    const QJsonArray frames = fields.value("frames").toArray();
    // A silent talk with no frame or with several goes on to the common path below, its transcript
    // already removed.
    const QJsonValue image = frames.size() == 1 ? frames.first().toObject().value("image") : QJsonValue();
    if (image.isString()) {
      // Pointing alone, in one frame: the kesp is that picture.
      body.insert("image", image);
      body.remove("clipSheet");
      if (fields.contains("talk")) {
        QJsonObject object = fields.value("talk").toObject();
        object.insert("silent", true);
        QJsonObject context = contextOf(body);
        context.insert("talk", object);
        body.insert("context", context);
      }
      body.remove("clip");
      return std::nullopt;
    }
  }

  std::optional<QString> sentence;
  if (talkClip && !fields.contains("clip")) sentence = kMovieTooLarge;
  for (const char* key : {"frames", "moments", "transcript", "clip"}) {
    if (fields.contains(key)) body.insert(key, fields.take(key));
  }
  // The old contact sheet goes before the talk's own may take the same key. A clip that was
  // already in the body counts too, so this test has to run before the later removal of "clip".
  if (talkClip || body.contains("clip")) body.remove("clipSheet");

  if (!talk.kept.empty() && talk.sheet) {
    std::optional<QString> url;
    if (talk.sheetJPEG) url = QString::fromLatin1(jpeg::kPrefix) + QString::fromLatin1(talk.sheetJPEG->toBase64());
    else url = jpegDataURL(*talk.sheet, kSheetURL.maxWidth, kSheetURL.quality);
    if (url) body.insert(body.contains("image") ? "clipSheet" : "image", *url);
  }

  QJsonObject context = contextOf(body);
  if (fields.contains("talk")) context.insert("talk", fields.value("talk"));
  else context.remove("talk");
  body.insert("context", context);

  if (!talkClip) body.remove("clip");

  // One pass over the whole body; dropping a field takes off its own size,
  // so tens of megabytes of text are not walked again for each field.
  qint64 size = estimatedJSONSize(body);
  // The order decides what is given up first: the video, then the pictures, until the estimate
  // fits. "image", "frames" and "moments" are not on the list and stay.
  for (const char* key : {"clip", "imageFull", "clipSheet", "mediaFrame"}) {
    if (!body.contains(key) || size <= kMostBody) continue;
    size -= utf8Size(QString::fromLatin1(key)) + estimatedJSONSize(body.value(key)) + 4;
    body.remove(key);
    // A dropped video replaces an earlier sentence, while a dropped picture is reported only if
    // there is none yet.
    if (QLatin1String(key) == QLatin1String("clip")) sentence = kVideoOverBudget;
    else if (!sentence) sentence = kPictureOverBudget;
  }
  return sentence;
}
