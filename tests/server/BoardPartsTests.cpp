// Pieces of the board program that are pure rules: byte ranges, data URLs,
// request addresses, peer look-up, routing.

#include "BoardHttp.h"
#include "BoardMedia.h"
#include "BoardPeer.h"
#include "BoardRouter.h"
#include "KespBody.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

TEST(BoardParts, ByteRanges) {
  // first and last count only when ask is part; in the other rows they just fill the place.
  struct Case {
    const char* header;
    qint64 size;
    RangeAsk ask;
    qint64 first;
    qint64 last;
  };
  // Both ends are inclusive, so the last byte of 100 is 99. "90-" and "-10" both give 90 to 99,
  // "-500" is cut to the whole length and "50-5000" ends at 99. A range that starts at or past the
  // end, or asks for the last 0 bytes, cannot be satisfied. One that is reversed, has several
  // parts, does not fit in 64 bits or uses another unit is ignored, and the whole file is sent.
  const Case cases[] = {
      {"", 100, RangeAsk::whole, 0, -1},
      {"bytes=0-9", 100, RangeAsk::part, 0, 9},
      {"bytes=90-", 100, RangeAsk::part, 90, 99},
      {"bytes=-10", 100, RangeAsk::part, 90, 99},
      {"bytes=-500", 100, RangeAsk::part, 0, 99},
      {"bytes=50-5000", 100, RangeAsk::part, 50, 99},
      {"bytes=100-", 100, RangeAsk::unsatisfiable, 0, 0},
      {"bytes=-0", 100, RangeAsk::unsatisfiable, 0, 0},
      {"bytes=0-", 0, RangeAsk::unsatisfiable, 0, 0},
      {"bytes=9-1", 100, RangeAsk::whole, 0, -1},
      {"bytes=1-2,4-5", 100, RangeAsk::whole, 0, -1},
      {"bytes=99999999999999999999-", 100, RangeAsk::whole, 0, -1},
      {"items=1-2", 100, RangeAsk::whole, 0, -1},
  };
  for (const Case& c : cases) {
    ByteRange r;
    const RangeAsk ask = parseRange(c.header, c.size, r);
    EXPECT_EQ(ask, c.ask) << c.header;
    if (ask == RangeAsk::part) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.last, c.last) << c.header;
    }
  }
}

TEST(BoardParts, DataUrls) {
  // The media type comes back in lower case, so later look-ups need not care how the sender wrote
  // it.
  auto ok = decodeDataUrl("data:image/JPEG;base64,aGVsbG8=", "image");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->mediaType, "image/jpeg");
  EXPECT_EQ(ok->bytes, "hello");
  // A parameter between the type and ";base64" is allowed, and so is missing padding.
  EXPECT_EQ(decodeDataUrl("data:video/mp4;codecs=avc1;base64,aGVsbG8", "clip")->bytes, "hello");

  // In order: no scheme, no ";base64", no media type, no data, a space, too much padding, a single
  // character (6 bits, too few for a byte), a trailing newline, and padding in the middle.
  const char* bad[] = {
      "aGVsbG8=", "data:image/jpeg,hello", "data:;base64,aGVsbG8=", "data:image/jpeg;base64,",
      "data:image/jpeg;base64,aGVs bG8=", "data:image/jpeg;base64,aGVsbG8===", "data:image/jpeg;base64,a",
      "data:image/jpeg;base64,aGVsbG8=\n", "data:image/jpeg;base64,aGVs=bG8",
  };
  for (const char* text : bad) {
    const auto r = decodeDataUrl(QString::fromLatin1(text), "image");
    EXPECT_FALSE(r.ok()) << text;
    if (!r.ok()) {
      // The second argument names the field, and the message starts with it, so the sender can
      // tell which of several pictures was refused.
      EXPECT_TRUE(r.error().message.startsWith("image ")) << text;
    }
  }
  // Every length, with and without padding, and every byte value.
  QByteArray bytes;
  // 97 is odd, so the values go through all 256 bytes before they repeat: 13, 110, 207, 48 and so
  // on. The lengths 1 to 300 cover each remainder by 3, and so no padding, one "=" and two.
  for (int i = 0; i < 300; ++i) {
    bytes.append(static_cast<char>((i * 97 + 13) % 256));
    const QByteArray padded = bytes.toBase64();
    const QByteArray bare = bytes.toBase64(QByteArray::OmitTrailingEquals);
    for (const QByteArray& b64 : {padded, bare}) {
      const auto r = decodeDataUrl("data:application/octet-stream;base64," + QString::fromLatin1(b64), "x");
      ASSERT_TRUE(r.ok()) << i;
      EXPECT_EQ(r->bytes, bytes) << i;
    }
  }
  EXPECT_EQ(extensionForMediaType("image/png"), "png");
  // A type that is not known gets a neutral extension instead of one made from the sender's text.
  EXPECT_EQ(extensionForMediaType("application/x-evil"), "bin");
  // The extension is compared without regard to case. A page gets the general binary type rather
  // than text/html.
  EXPECT_EQ(contentTypeForFile("0001-clip.MP4"), "video/mp4");
  EXPECT_EQ(contentTypeForFile("page.html"), "application/octet-stream");
}

// The bytes of a body are decoded many characters at a time: every length
// around the width it takes at once, and a character that is not Base64 at
// the start, inside and at the end of a long text, is found as one at a time.
TEST(BoardParts, DataUrlsInABodysBytesDecodeAtEveryLengthAndRefuseEveryBadCharacter) {
  const QByteArray head = "data:image/jpeg;base64,";
  QByteArray bytes;
  for (int i = 0; i < 1200; ++i) {
    bytes.append(static_cast<char>((i * 131 + 7) % 256));
    for (const QByteArray& b64 : {bytes.toBase64(), bytes.toBase64(QByteArray::OmitTrailingEquals)}) {
      const auto r = decodeDataUrlBytes(head + b64, "x");
      ASSERT_TRUE(r.ok()) << i;
      ASSERT_EQ(r->bytes, bytes) << i;
    }
  }
  // 1200 bytes divide by 3, so this is 1600 characters without any padding, and each place tried
  // below holds a data character.
  const QByteArray good = head + bytes.toBase64(QByteArray::OmitTrailingEquals);
  const QByteArray base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int c = 0; c < 256; ++c) {
    if (base64Alphabet.contains(static_cast<char>(c))) continue;
    // 31 and 32 lie on either side of a 32-character boundary; the others are at the start, deep
    // inside and near the end. The very last place is left out because "=" is among the characters
    // tried, and there it could be rightful padding.
    for (const qsizetype at : {head.size(), head.size() + 31, head.size() + 32, head.size() + 100, good.size() / 2,
                               good.size() - 70, good.size() - 2}) {
      QByteArray text = good;
      text[at] = static_cast<char>(c);
      EXPECT_FALSE(decodeDataUrlBytes(text, "x").ok()) << "byte " << c << " at " << at;
    }
  }
}

TEST(BoardParts, FramePicturesLandInTheirFrames) {
  // As many frames as a body may hold, each with its picture and crop, as a
  // long talk sends them.
  constexpr int kFrames = kMaxFrames;
  QJsonArray frames;
  for (int i = 0; i < kFrames; ++i) {
    frames.append(QJsonObject{{"t", i}, {"image", "data:image/png;base64,AAAA"}, {"crop", "data:image/png;base64,AAAA"}});
  }
  auto draft = readKespBody(QJsonObject{{"text", "talk"}, {"frames", frames}});
  ASSERT_TRUE(draft.ok()) << draft.error().message.toStdString();
  // Two per frame, the picture and its crop.
  ASSERT_EQ(draft->media.size(), 2 * kFrames);
  QJsonObject record = draft->fields;
  // Each pending medium carries its list, index and inner key, so placeMedia needs only the path
  // to find the right frame.
  for (const PendingMedia& m : draft->media) placeMedia(record, m, "notes/inbox/0001-" + m.label + ".png");
  const QJsonArray placed = record.value("frames").toArray();
  ASSERT_EQ(placed.size(), kFrames);
  // Comparing the whole object also shows that the sent "image" is gone: the record has the path
  // under "shot" and no picture data.
  EXPECT_EQ(placed.at(0).toObject(),
            QJsonObject({{"t", 0}, {"shot", "notes/inbox/0001-frame01.png"}, {"crop", "notes/inbox/0001-frame01-crop.png"}}));
  // Labels count from 1 and indexes from 0, so the last frame, at kFrames - 1, is named after
  // kFrames.
  EXPECT_EQ(placed.at(kFrames - 1).toObject().value("crop").toString(),
            QStringLiteral("notes/inbox/0001-frame%1-crop.png").arg(kFrames));

  // A frame the record no longer has, or a record without a frame list, is left as it was.
  PendingMedia beyond{"frame99", "frames", 98, "shot", {}};
  for (const QJsonObject& before : {QJsonObject{{"frames", QJsonArray{QJsonObject{}}}}, QJsonObject{{"frames", "x"}}, QJsonObject{}}) {
    QJsonObject after = before;
    placeMedia(after, beyond, "notes/inbox/0001-frame99.png");
    EXPECT_EQ(after, before) << QJsonDocument(before).toJson().toStdString();
  }
}

TEST(BoardParts, RequestTargetsDecodeSegmentBySegment) {
  auto r = BoardRequest::make("GET", "/__notes/p/a%2Fb/list?q=tag%3Aui%20x&q=second&flag");
  // The path is split at its slashes before it is decoded, so %2F ends up inside one segment as
  // "a/b" instead of making two.
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->segments, (QStringList{"__notes", "p", "a/b", "list"}));
  EXPECT_EQ(r->queryItem("q"), QString("tag:ui x"));  // the first of a repeated name
  // A name without "=" is present with an empty value, which differs from a name that is absent.
  EXPECT_EQ(r->queryItem("flag"), QString(""));
  EXPECT_FALSE(r->queryItem("nope"));
  // A plus sign stays a plus sign; a space has to be sent as %20.
  EXPECT_EQ(BoardRequest::make("GET", "/a?x=1+2")->queryItem("x"), QString("1+2"));
  // An escape with a digit that is not hexadecimal, an escape cut short, and a path without its
  // leading slash are each refused.
  EXPECT_FALSE(BoardRequest::make("GET", "/a%G0").ok());
  EXPECT_FALSE(BoardRequest::make("GET", "/a%2").ok());
  EXPECT_FALSE(BoardRequest::make("GET", "a").ok());
}

TEST(BoardParts, RouterMatchesPatternsAndTellsMethodsApart) {
  BoardRouter router;
  QString seen;
  // {id} takes exactly one segment, while {path*} further down takes all that remain.
  router.get("/x/{id}/list", [&](const BoardRequest& r) {
    seen = "list " + r.capture("id");
    return BoardReply::json({});
  });
  router.post("/x/{id}", [&](const BoardRequest& r) {
    seen = "post " + r.capture("id");
    return BoardReply::json({});
  });
  router.get("/x/{id}/file/{path*}", [&](const BoardRequest& r) {
    seen = "file " + r.capture("path") + " " + QString::number(r.rest.size());
    return BoardReply::json({});
  });
  // seen is emptied first, so what a check reads was written by this very request. The result of
  // make is used unchecked, so pass only well-formed targets.
  const auto run = [&](const char* method, const char* target) {
    seen.clear();
    auto r = BoardRequest::make(method, target);
    return router.dispatch(*r).status;
  };
  EXPECT_EQ(run("GET", "/x/a/list"), 200);
  EXPECT_EQ(seen, "list a");
  // A slash at the end makes no difference here.
  EXPECT_EQ(run("POST", "/x/a/"), 200);
  EXPECT_EQ(seen, "post a");
  EXPECT_EQ(run("POST", "/x/a"), 200);
  EXPECT_EQ(run("GET", "/x/a/file/inbox/one.jpg"), 200);
  // The captured path is joined with slashes again, while rest holds its two segments separately.
  EXPECT_EQ(seen, "file inbox/one.jpg 2");
  // {path*} needs at least one segment, and on the next line {id} does not accept an empty one.
  EXPECT_EQ(run("GET", "/x/a/file/"), 404);
  EXPECT_EQ(run("GET", "/x//list"), 404);
  // The path is known but only for GET, hence 405. A path that no route has gives 404, as the next
  // line shows.
  EXPECT_EQ(run("POST", "/x/a/list"), 405);
  EXPECT_EQ(run("GET", "/y"), 404);
}

TEST(BoardParts, PeerUidIsAskedOfTheKernelForTheOneConnection) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one at bind; getsockname then puts the chosen
  // port into the same structure for connect to use.
  sockaddr_in board{};
  board.sin_family = AF_INET;
  board.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof board;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&board), sizeof board), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&board), &length), 0);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Nothing accepts the connection. The kernel completes it from the listen queue, which is enough
  // for it to have an owner that can be looked up.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&board), sizeof board), 0);
  sockaddr_in peer{};
  length = sizeof peer;
  // The client's own address is what the board would see as its peer.
  ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&peer), &length), 0);

  // This process opened the socket, so the owner is its effective user. Addresses and ports are
  // handed over in network byte order, just as the socket calls gave them.
  EXPECT_EQ(loopbackPeerUid(peer.sin_addr.s_addr, peer.sin_port, board.sin_addr.s_addr, board.sin_port), ::geteuid());
  // A connection that does not exist has no owner, whatever else is open.
  const auto otherPort = htons(static_cast<uint16_t>(ntohs(peer.sin_port) == 65535 ? 1 : ntohs(peer.sin_port) + 1));
  EXPECT_FALSE(loopbackPeerUid(peer.sin_addr.s_addr, otherPort, board.sin_addr.s_addr, board.sin_port));
  // Here the board's end is wrong instead of the client's: both ends have to match.
  EXPECT_FALSE(loopbackPeerUid(peer.sin_addr.s_addr, peer.sin_port, board.sin_addr.s_addr, otherPort));
  ::close(client);
  ::close(listener);
}

namespace {

// The same seed gives the same text, and the seeds used here each give a different one, so
// mixed-up pictures are noticed. 3000 bytes make 4000 characters without padding; 3001 make 4004,
// ending in "==".
QByteArray longBase64(int seed, int bytes = 3000) {
  QByteArray out;
  for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((i * 131 + seed * 17 + 7) % 256));
  return out.toBase64();
}

// Flattens a draft or its error into one string, so that two readings compare in a single check
// and a difference shows up readable. Media are listed in order with their bytes in hex, so a
// swapped order counts as a difference too.
QString readDraft(const Result<KespDraft>& draft) {
  if (!draft) return "error: " + draft.error().message;
  QString out = QString::fromUtf8(QJsonDocument(draft->fields).toJson(QJsonDocument::Compact));
  for (const PendingMedia& m : draft->media)
    out += QStringLiteral("\n%1 %2 %3 %4 %5 %6").arg(m.label, m.key).arg(m.index).arg(m.innerKey, m.data.mediaType,
                                                                                    QString::fromLatin1(m.data.bytes.toHex()));
  return out;
}

}  // namespace

// A body whose long data URLs stay in its bytes reads exactly as the whole
// body parsed: the same object, the same kesp, the same error at the same byte.
TEST(BoardParts, BodiesKeepingTheirDataUrlsInTheirBytesReadAsParsedWhole) {
  // The quotes are part of these values, so they can be pasted into a body as a JSON string or as
  // a key.
  const QByteArray a = "\"data:image/jpeg;base64," + longBase64(1) + "\"";
  const QByteArray b = "\"data:image/png;base64," + longBase64(2) + "\"";
  const QByteArray unpadded = "\"data:image/png;base64," + longBase64(3, 3001).replace("=", "") + "\"";
  // "*" is plain ASCII but not Base64. Such a text may be left in the bytes, and the mistake comes
  // out only when it is decoded.
  const QByteArray broken = "\"data:image/png;base64," + longBase64(4).replace(100, 1, "*") + "\"";
  // JSON allows "\/" for a slash, so the bytes of the body are not the text of the string. It
  // therefore cannot be left where it is.
  const QByteArray escaped = "\"data:image\\/png;base64," + longBase64(5) + "\"";
  const QByteArray accented = "\"data:image/png;base64," + longBase64(6) + "\xc3\xa9\"";
  // A byte that is not plain deep inside, where the bytes are looked at
  // many at a time.
  const auto inside = [](int seed, qsizetype at, const QByteArray& what) {
    return "\"data:image/png;base64," + longBase64(seed).insert(at, what) + "\"";
  };
  struct Case {
    const char* name;
    QByteArray body;
    bool standsIn;  // whether any data URL is left in the bytes
  };
  // In the rows that are not valid JSON the last value is never looked at, because the loop goes
  // on once the errors have been compared.
  const Case cases[] = {
      {"pictures", "{\"text\":\"x\",\"image\":" + a + ",\"imageFull\":" + b + ",\"clip\":" + unpadded + "}", true},
      {"pasted with a gap", "{\"pasted\":[\"\"," + a + "," + b + "]}", true},
      {"frames", "{\"frames\":[{\"t\":1,\"image\":" + a + ",\"crop\":" + b + "},{\"image\":null,\"said\":" + a + "}]}", true},
      {"elsewhere kept as text", "{\"text\":" + a + ",\"context\":{\"image\":" + b + ",\"list\":[" + a + "]},\"items\":[" + b + "]}", true},
      {"as a key", "{" + a + ":1,\"x\":{" + b + ":" + a + "}}", true},
      {"repeated key", "{\"image\":" + a + ",\"image\":" + b + "}", true},
      {"attached", "{\"attachTo\":3,\"title\":\"t\",\"image\":" + a + ",\"pasted\":[" + b + "]}", true},
      {"does not decode", "{\"text\":\"x\",\"image\":" + broken + "}", true},
      {"wrong type first", "{\"text\":5,\"image\":" + a + "}", true},
      {"escaped", "{\"image\":" + escaped + "}", false},
      {"not ASCII", "{\"image\":" + accented + "}", false},
      {"not JSON after", "{\"image\":" + a + ",\"text\":tru}", true},
      {"not JSON before", "{\"text\":tru,\"image\":" + a + "}", true},
      {"cut short", "{\"image\":" + a + ",\"imageFull\":" + b.left(2000), true},
      {"not an object", "[" + a + "," + b + "]", true},
      {"short ones", "{\"image\":\"data:image/png;base64,AAAA\"}", false},
      {"escape inside", "{\"image\":" + inside(8, 1000, "\\/") + "}", false},
      {"tab inside", "{\"image\":" + inside(9, 1031, "\t") + "}", false},
      {"delete inside", "{\"text\":" + inside(10, 1500, "\x7f") + "}", false},
      {"not ASCII inside", "{\"text\":" + inside(11, 2047, "\xc3\xa9") + "}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QJsonParseError wholeError, error;
    const QJsonDocument whole = QJsonDocument::fromJson(c.body, &wholeError);
    const JsonBody parsed = JsonBody::parse(c.body, &error);
    // Code and offset must both match, so that a sender is told the same place whichever way the
    // body was read.
    EXPECT_EQ(error.error, wholeError.error);
    EXPECT_EQ(error.offset, wholeError.offset);
    if (wholeError.error != QJsonParseError::NoError) continue;
    EXPECT_EQ(parsed.dataUrls != nullptr, c.standsIn);
    const BodyDataUrls* urls = parsed.dataUrls.get();
    EXPECT_EQ(urls ? QJsonDocument(urls->restored(parsed.document.object())) : parsed.document,
              QJsonDocument(whole.object()));
    if (!whole.isObject()) continue;
    EXPECT_EQ(readDraft(readKespBody(parsed.document.object(), urls)), readDraft(readKespBody(whole.object())));
  }
}

// A data URL that becomes a file is decoded where its text lay in the body's
// own buffer, once: asked again it gives the same bytes (or the same
// refusal), and its text is no longer offered. Bytes the caller still holds
// are never written.
TEST(BoardParts, DataUrlsDecodeInPlaceInTheBodysOwnBytesOnce) {
  const QByteArray a = "data:image/jpeg;base64," + longBase64(21);
  // 4001 bytes leave a remainder of 2, so one "=" is taken off and the length is no longer a
  // multiple of 4.
  const QByteArray b = "data:image/png;base64," + longBase64(22, 4001).replace("=", "");
  const QByteArray broken = "data:image/png;base64," + longBase64(23).replace(2000, 1, "*");
  const QByteArray text = R"({"text":"x","image":")" + a + R"(","imageFull":")" + b + R"(","clip":")" + broken + R"("})";
  // The expected bytes come from Qt's own decoder, working on a copy of the part after the comma.
  const QByteArray decodedA = QByteArray::fromBase64(a.mid(a.indexOf(',') + 1));
  const QByteArray decodedB = QByteArray::fromBase64(b.mid(b.indexOf(',') + 1));

  // In the board's own buffer, as a request's body comes.
  std::shared_ptr<char> storage = reusableBuffer(text.size());
  std::memcpy(storage.get(), text.constData(), static_cast<size_t>(text.size()));
  const JsonBody parsed = JsonBody::parse(QByteArray::fromRawData(storage.get(), text.size()), nullptr, storage);
  ASSERT_TRUE(parsed.dataUrls);
  const BodyDataUrls& urls = *parsed.dataUrls;
  const QJsonObject body = parsed.document.object();
  // Asked before anything is decoded, while the text is still in the buffer.
  EXPECT_EQ(urls.text(body.value("imageFull"))->toByteArray(), b);
  // The second round meets bytes that were already decoded. Running them through the decoder again
  // would spoil them, so the first result has to be remembered.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const auto image = urls.decode(body.value("image"), "image");
    ASSERT_TRUE(image && image->ok());
    EXPECT_EQ((*image)->bytes, decodedA);
    EXPECT_EQ((*image)->mediaType, "image/jpeg");
    const char* at = (*image)->bytes.constData();
    // Four characters become three bytes, so the 3000 bytes fit in the space their 4000 characters
    // took. The pointer shows that no separate copy was made.
    EXPECT_TRUE(at >= storage.get() && at + decodedA.size() <= storage.get() + text.size()) << "decoded outside the body";
    EXPECT_FALSE(urls.text(body.value("image")));
    const auto clip = urls.decode(body.value("clip"), "clip");
    ASSERT_TRUE(clip);
    ASSERT_FALSE(clip->ok());
    // The refusal has to be remembered as well, with the same words in both rounds.
    EXPECT_EQ(clip->error().message, "clip holds Base64 data that does not decode");
  }
  // An ordinary string gives no result at all, which a caller can tell from a data URL that failed
  // to decode.
  EXPECT_FALSE(urls.decode(body.value("text"), "text")) << "not a stand-in";
  // The stand-in just after a decoded one is whole.
  const auto full = urls.decode(body.value("imageFull"), "imageFull");
  ASSERT_TRUE(full && full->ok());
  EXPECT_EQ((*full)->bytes, decodedB);

  // Bytes the caller holds stay as they were.
  const QByteArray held = text;
  // No storage is handed over this time, so the picture has to come out right without the body
  // being written to.
  const JsonBody shared = JsonBody::parse(held, nullptr);
  ASSERT_TRUE(shared.dataUrls);
  const auto image = shared.dataUrls->decode(shared.document.object().value("image"), "image");
  ASSERT_TRUE(image && image->ok());
  EXPECT_EQ((*image)->bytes, decodedA);
  EXPECT_EQ(held, text);

  // A kesp read from the buffer is the kesp of the body parsed whole.
  std::memcpy(storage.get(), text.constData(), static_cast<size_t>(text.size()));
  QByteArray good = text;
  // With the broken clip replaced, the comparison below covers fields and media; otherwise both
  // sides would give just an error.
  good.replace(broken, a);
  std::shared_ptr<char> goodStorage = reusableBuffer(good.size());
  std::memcpy(goodStorage.get(), good.constData(), static_cast<size_t>(good.size()));
  const JsonBody goodParsed = JsonBody::parse(QByteArray::fromRawData(goodStorage.get(), good.size()), nullptr, goodStorage);
  // The other side is parsed from good, which has memory of its own, so decoding in the buffer
  // cannot change what it is compared with.
  EXPECT_EQ(readDraft(readKespBody(goodParsed.document.object(), goodParsed.dataUrls.get())),
            readDraft(readKespBody(QJsonDocument::fromJson(good).object())));
}

// Only a route that reads data URLs from the body's bytes sees stand-ins;
// every other route gets the body as it came.
TEST(BoardParts, OnlyRoutesThatAskSeeDataUrlsLeftInTheBytes) {
  const QByteArray url = "data:image/png;base64," + longBase64(7);
  const QByteArray body = "{\"clip\":\"" + url + "\"}";
  BoardRouter router;
  QJsonObject seen;
  // A bare pointer into the request's shared data. It may be used only within the same round of
  // the loop, while request and parsed still hold that data.
  const BodyDataUrls* urls = nullptr;
  const auto look = [&](const BoardRequest& r) {
    seen = r.body;
    urls = r.dataUrls.get();
    return BoardReply::json({});
  };
  // One handler serves both routes, so any difference in what it sees comes from how the route was
  // registered.
  router.post("/plain", look);
  router.postWithDataUrls("/bytes", look);
  for (const char* path : {"/plain", "/bytes"}) {
    auto request = BoardRequest::make("POST", path);
    // Parsed afresh for each path, so neither round can affect the other.
    const JsonBody parsed = JsonBody::parse(body, nullptr);
    request->body = parsed.document.object();
    request->dataUrls = parsed.dataUrls;
    router.dispatch(*request);
    const bool bytes = QByteArray(path) == "/bytes";
    EXPECT_EQ(urls != nullptr, bytes) << path;
    EXPECT_EQ(seen.value("clip").toString() == QString::fromLatin1(url), !bytes) << path;
    if (bytes) {
      EXPECT_EQ(urls->text(seen.value("clip"))->toByteArray(), url);
    }
  }
}
