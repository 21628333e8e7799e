// The handler combinators over a scripted signal source that counts its reads.
#include "xml_handlers/xml_handlers.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using xml_handlers::Bad_tree;
using xml_handlers::Root_not_found;
using xml_reader::signal_kind;
using xml_reader::tag;
using xml_reader::xml_signal;

// Stands for a failure of the reader in the middle of the stream.
struct scripted_failure : std::runtime_error {
  scripted_failure() : std::runtime_error("scripted reader failure") {}
};

// One scripted step: a signal, or a failure of the reader at that point.
struct step {
  xml_signal signal;
  // When this is set, the signal is not looked at: read_signal counts the step and throws before
  // it reaches the signal.
  bool fails = false;
};

// The braces take the URI first and the local name second, the reverse of the parameters, so
// start("gpx", "urn:a") gives uri urn:a and local gpx. Swapping them would compile without a
// complaint, as both are string views.
step start(std::string_view local, std::string_view uri = "") {
  step s;
  s.signal.kind = signal_kind::Element_start;
  s.signal.element.name = {uri, local};
  return s;
}
step end() {
  step s;
  s.signal.kind = signal_kind::Element_end;
  return s;
}
step text(std::string_view t) {
  step s;
  s.signal.kind = signal_kind::Text;
  s.signal.text = t;
  return s;
}
// Relies on a default-made signal having the kind Doctype. The tests that count doctypes, or pass
// over them on the way to a root, would fail if that default changed.
step doctype() {
  return step{};
}
step reader_fails() {
  step s;
  s.fails = true;
  return s;
}

// A signal source that plays a script and counts how many signals were read. Reading past the
// script is a fault of the combinator under test.
struct scripted {
  explicit scripted(std::vector<step> script) : steps(std::move(script)) {}
  std::vector<step> steps;
  std::size_t reads = 0;
  // The local names of the element starts read so far, in order.
  std::vector<std::string> starts_read;
};

// Overload for the scripted source; `deep` and `siblings` below bring their own, so the same
// combinators run over three kinds of input. The reference points into s.steps and stays good as
// long as the script is not changed, which reading does not do.
const xml_signal& read_signal(scripted& s) {
  // A logic_error is not a scripted_failure, so a test that waits for the reader's failure cannot
  // be satisfied by a combinator that merely read too far.
  if (s.reads >= s.steps.size()) throw std::logic_error("read past the end of the script");
  // The count moves before the step is examined, so a step that fails is counted as read too.
  const step& next = s.steps[s.reads++];
  if (next.fails) throw scripted_failure();
  if (next.signal.kind == signal_kind::Element_start) {
    s.starts_read.emplace_back(next.signal.element.name.local);
  }
  return next.signal;
}

// An element handler that consumes its element and gives its local name, over any source.
struct name_of_element {
  template <class Input>
  std::optional<std::string> operator()(const tag& t, Input& input) const {
    // The skip comes first, so that the source stands after the element's end when the name is
    // returned. Using t afterwards depends on the signal staying put; the sources here keep theirs
    // in steps that reading does not alter.
    xml_handlers::skip_element(input);
    return std::string(t.name.local);
  }
};
// An object instead of a function template, so that it can be handed over as an argument by name
// while its call operator is still chosen later by the type of the input.
constexpr name_of_element name_of;

// A signal handler that accepts the elements named `wanted` and declines everything else.
auto accept_named(std::string_view wanted) {
  // With two arguments `element` gives back a handler that waits for the input and the signal. The
  // tests also use the form with four arguments, which runs at once.
  return xml_handlers::element(wanted, name_of);
}

// The end is the first signal, so one read is enough, and the start of "after" must still be
// waiting in the script.
TEST(Children, EmptyElementReadsOnlyItsEnd) {
  scripted input({end(), start("after")});
  const auto values = xml_handlers::children(input, accept_named("a"));
  EXPECT_TRUE(values.empty());
  EXPECT_EQ(input.reads, 1u);
}

// The handler counts the texts it is given, and the count must stay 0: neither the text between
// children nor "inner" reaches it. Of the 12 steps 11 are read, the eleventh being the end of the
// collected element.
TEST(Children, CollectsAcceptedChildrenInOrderPassingOverText) {
  scripted input({text("\n  "), start("a"), end(), text("x"), start("b"), end(), start("a"),
                  text("inner"), end(), text("\n"), end(), start("after")});
  int offered_text = 0;
  const auto values = xml_handlers::children(
      input, [&](scripted& in, const xml_signal& s) -> std::optional<std::string> {
        if (s.kind == signal_kind::Text) ++offered_text;
        return xml_handlers::element("a", name_of, in, s);
      });
  EXPECT_EQ(values, (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(offered_text, 0);
  // Stops right after its own end: the sibling that follows is not read.
  EXPECT_EQ(input.reads, input.steps.size() - 1);
}

// `offered` records the starts that reach the handler. The a directly in b and the one in x must
// not appear there, since declining b makes the collector pass over its content; 11 steps are read
// in all, up to the collector's own end.
TEST(Children, SkipsADeclinedChildWholeWithoutOfferingItsContent) {
  // <b><a/><x><a/></x></b><a/> : only the last a is a child of the collected element.
  scripted input({start("b"), start("a"), end(), start("x"), start("a"), end(), end(), end(),
                  start("a"), end(), end()});
  std::vector<std::string> offered;
  const auto values = xml_handlers::children(
      input, [&](scripted& in, const xml_signal& s) -> std::optional<std::string> {
        if (s.kind == signal_kind::Element_start) offered.emplace_back(s.element.name.local);
        return xml_handlers::element("a", name_of, in, s);
      });
  EXPECT_EQ(values, (std::vector<std::string>{"a"}));
  EXPECT_EQ(offered, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(input.reads, input.steps.size());
}

// Declining a doctype must not start a skip: a doctype has no end signal, so a skip here would
// swallow the a element and its end. The four reads are the doctype, a's start, a's end and the
// final end.
TEST(Children, OffersDoctypeAndGoesOnWhenItIsDeclined) {
  scripted input({doctype(), start("a"), end(), end()});
  int doctypes = 0;
  const auto values = xml_handlers::children(
      input, [&](scripted& in, const xml_signal& s) -> std::optional<std::string> {
        if (s.kind == signal_kind::Doctype) {
          ++doctypes;
          return std::nullopt;
        }
        return xml_handlers::element("a", name_of, in, s);
      });
  EXPECT_EQ(doctypes, 1);
  EXPECT_EQ(values, (std::vector<std::string>{"a"}));
  EXPECT_EQ(input.reads, 4u);
}

// A unique_ptr cannot be copied, so this compiles only if the values are moved all the way from
// the handler into the result. The counter shows the order of the calls: the first child gets 1
// and the second 2.
TEST(Children, CarriesMoveOnlyValues) {
  scripted input({start("a"), end(), start("a"), end(), end()});
  int made = 0;
  const auto values = xml_handlers::children(
      input, xml_handlers::element("a", [&](const tag&, scripted& in) {
        xml_handlers::skip_element(in);
        return std::optional<std::unique_ptr<int>>(std::make_unique<int>(++made));
      }));
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(*values[0], 1);
  EXPECT_EQ(*values[1], 2);
}

// The caller has already consumed one start, so the depth begins at 1. The inner start makes it 2
// and the two ends bring it to 0, which is three reads.
TEST(SkipElement, StopsAtTheEndMatchingTheConsumedStart) {
  // The rest of <a><a/></a>, then a sibling.
  scripted input({start("a"), end(), end(), start("sibling")});
  xml_handlers::skip_element(input);
  EXPECT_EQ(input.reads, 3u);
}

// Only x and the two ends move the depth: 1, then 2 at x, 1 at its end and 0 at the sixth signal.
// Counting a doctype or a text as an opening would run on into the sibling.
TEST(SkipElement, PassesOverTextAndDoctypeWithoutChangingDepth) {
  scripted input({text("t"), start("x"), text("u"), end(), doctype(), end(), start("sibling")});
  xml_handlers::skip_element(input);
  EXPECT_EQ(input.reads, 6u);
}

// accept_named declines text, and the strict form turns that into Bad_tree. The three reads are
// a's start, a's end and the text; the second a is left unread.
TEST(ChildrenStrict, FailsAtTheFirstDeclinedTextAndStandsRightAfterIt) {
  scripted input({start("a"), end(), text("x"), start("a"), end(), end()});
  EXPECT_THROW(xml_handlers::children_strict(input, accept_named("a")), Bad_tree);
  EXPECT_EQ(input.reads, 3u);
}

// One read, b's start. Whoever catches the failure finds the input inside the declined element,
// not after it, unlike with `children`, which skips such an element and goes on.
TEST(ChildrenStrict, FailsAtADeclinedElementWithoutSkippingIt) {
  scripted input({start("b"), start("a"), end(), end(), end()});
  EXPECT_THROW(xml_handlers::children_strict(input, accept_named("a")), Bad_tree);
  EXPECT_EQ(input.reads, 1u);
}

// Two children of two signals and the collector's own end make five reads. The start of "after"
// stays unread, as with the form that is not strict.
TEST(ChildrenStrict, CollectsWhenEverythingIsAccepted) {
  scripted input({start("a"), end(), start("a"), end(), end(), start("after")});
  const auto values = xml_handlers::children_strict(input, accept_named("a"));
  EXPECT_EQ(values.size(), 2u);
  EXPECT_EQ(input.reads, 5u);
}

// Both texts are passed over before the handler could decline them, so the strict rule is not set
// off, and the seven steps are read to the end.
TEST(ChildrenStrictNoText, NeverOffersTextToTheHandler) {
  scripted input({start("a"), end(), text("x"), start("a"), end(), text("y"), end()});
  int offered_text = 0;
  const auto values = xml_handlers::children_strict_no_text(
      input, [&](scripted& in, const xml_signal& s) -> std::optional<std::string> {
        if (s.kind == signal_kind::Text) ++offered_text;
        return xml_handlers::element("a", name_of, in, s);
      });
  EXPECT_EQ(values.size(), 2u);
  EXPECT_EQ(offered_text, 0);
  EXPECT_EQ(input.reads, input.steps.size());
}

// The text is passed over and then b is declined: two reads, with b's content left where it is.
TEST(ChildrenStrictNoText, StillFailsOnADeclinedElement) {
  scripted input({text("x"), start("b"), end(), end()});
  EXPECT_THROW(xml_handlers::children_strict_no_text(input, accept_named("a")), Bad_tree);
  EXPECT_EQ(input.reads, 2u);
}

// Two reads lead to gpx's start. The other three are made by name_of as it skips trk's start,
// trk's end and gpx's own end.
TEST(FindRoot, PassesOverDoctypeAndMatchesTheRoot) {
  scripted input({doctype(), start("gpx"), start("trk"), end(), end()});
  const auto result = xml_handlers::find_root("gpx", input, name_of);
  EXPECT_EQ(result, "gpx");
  EXPECT_EQ(input.reads, 5u);
}

// The handler returns without consuming anything, so the count shows what find_root itself reads:
// doctype, root, text, wrap, text and gpx, six in all. The three ends that close the elements are
// left in the script.
TEST(FindRoot, MatchesANestedElementWhileItsAncestorsAreOpen) {
  scripted input({doctype(), start("root"), text("x"), start("wrap"), text("\n"), start("gpx"),
                  end(), end(), end()});
  bool called = false;
  const auto result =
      xml_handlers::find_root("gpx", input, [&](const tag& t, scripted&) -> std::optional<int> {
        called = true;
        EXPECT_EQ(t.name.local, "gpx");
        return 7;
      });
  EXPECT_TRUE(called);
  EXPECT_EQ(result, 7);
  // Nothing is read after the element handler returns.
  EXPECT_EQ(input.reads, 6u);
}

// The search goes down through starts and gives up at the first end, so the gpx that follows as a
// sibling of `empty` is not found. Four reads reach that end, and starts_read confirms that gpx
// was not touched.
TEST(FindRoot, FailsAtAnEndBeforeTheSoughtElementAndSaysWhere) {
  scripted input({doctype(), start("root"), start("empty"), end(), start("gpx"), end(), end()});
  try {
    xml_handlers::find_root("gpx", input, name_of);
    FAIL() << "no failure";
  } catch (const Root_not_found& e) {
    EXPECT_EQ(e.sought(), "gpx");
    EXPECT_NE(e.where().find("empty"), std::string::npos) << e.where();
    EXPECT_NE(e.where().find("gpx"), std::string::npos) << e.where();
  }
  EXPECT_EQ(input.reads, 4u);
  EXPECT_EQ(input.starts_read, (std::vector<std::string>{"root", "empty"}));
}

TEST(FindRoot, FailsWhenTheDocumentHasNoSuchElement) {
  scripted input({doctype(), start("kml"), text("x"), end()});
  EXPECT_THROW(xml_handlers::find_root("gpx", input, name_of), Root_not_found);
  EXPECT_EQ(input.reads, 4u);
}

// GPX and Gpx differ from gpx in letter case, so they are passed as ancestors on the way to the
// third start. That one matches although it has a URI and the name sought has none.
TEST(FindRoot, IgnoresTheNamespaceAndKeepsLetterCase) {
  scripted input({doctype(), start("GPX"), start("Gpx", "urn:a"),
                  start("gpx", "http://www.topografix.com/GPX/1/1"), end(), end(), end()});
  std::string uri;
  xml_handlers::find_root("gpx", input, [&](const tag& t, scripted& in) {
    uri = t.name.uri;
    xml_handlers::skip_element(in);
    return std::optional<int>(1);
  });
  EXPECT_EQ(uri, "http://www.topografix.com/GPX/1/1");
}

// The names differ from trk by case, by something added at the end or by something missing, so a
// comparison of prefixes or one that ignores case would accept too much. The single end is there
// for name_of to skip when the name does match.
TEST(Element, MatchesTheLocalNameByExactBytes) {
  const std::string_view names[] = {"trk", "TRK", "trk ", "trkx", "tr", ""};
  for (std::string_view n : names) {
    scripted input({end()});
    const step s = start(n, "urn:any");
    const auto r = xml_handlers::element("trk", name_of, input, s.signal);
    EXPECT_EQ(r.has_value(), n == "trk") << "'" << n << "'";
  }
}

// The text whose content is "trk" shows that the kind of the signal is tested and not just the
// characters. Zero reads matter to the collectors, which still have to skip a declined element
// from its start.
TEST(Element, DeclinesOtherSignalsWithoutCallingTheHandlerOrReading) {
  const step others[] = {start("other"), text("trk"), doctype()};
  for (const step& s : others) {
    scripted input({end()});
    bool called = false;
    const auto r = xml_handlers::element(
        "trk",
        [&](const tag&, scripted&) {
          called = true;
          return std::optional<int>(1);
        },
        input, s.signal);
    EXPECT_FALSE(r.has_value());
    EXPECT_FALSE(called);
    EXPECT_EQ(input.reads, 0u);
  }
}

// The handler consumed the element and still returned nothing; `element` must hand that on as it
// is, and the single read is the handler's own.
TEST(Element, BoundFormPassesTheHandlersResultUnchanged) {
  scripted input({end()});
  const auto handler =
      xml_handlers::element("trk", [](const tag&, scripted& in) -> std::optional<std::string> {
        xml_handlers::skip_element(in);
        return std::nullopt;  // a handler may decline even after consuming
      });
  const step s = start("trk");
  EXPECT_FALSE(handler(input, s.signal).has_value());
  EXPECT_EQ(input.reads, 1u);
}

// The unqualified `text` is the helper of this file that makes a step; the qualified one wraps the
// conversion. The counter proves that the three other kinds do not reach the conversion, even
// though a start here is also named "four".
TEST(Text, ConvertsOnlyText) {
  int conversions = 0;
  const auto length = xml_handlers::text([&](std::string_view t) {
    ++conversions;
    return t.size();
  });
  EXPECT_EQ(length(text("four").signal), std::optional<std::size_t>(4));
  EXPECT_FALSE(length(start("four").signal).has_value());
  EXPECT_FALSE(length(end().signal).has_value());
  EXPECT_FALSE(length(doctype().signal).has_value());
  EXPECT_EQ(conversions, 1);
}

// `first` accepts positive numbers. 3 comes straight back and second_args stays empty; -4 goes on
// to `second`, which records it and gives 4. In the bound form 0 is not positive, so it goes on as
// well and comes back as 0.
TEST(OrElse, CallsTheSecondOnlyWhenTheFirstIsAbsentWithTheSameArgument) {
  std::vector<int> second_args;
  const auto first = [](int x) { return x > 0 ? std::optional<int>(x) : std::nullopt; };
  const auto second = [&](int x) {
    second_args.push_back(x);
    return std::optional<int>(-x);
  };
  EXPECT_EQ(xml_handlers::or_else(first, second, 3), 3);
  EXPECT_TRUE(second_args.empty());
  EXPECT_EQ(xml_handlers::or_else(first, second, -4), 4);
  EXPECT_EQ(second_args, (std::vector<int>{-4}));

  const auto bound = xml_handlers::or_else(first, second);
  EXPECT_EQ(bound(5), 5);
  EXPECT_EQ(bound(0), 0);
  EXPECT_EQ(second_args, (std::vector<int>{-4, 0}));
}

TEST(OrElse, CombinesSignalHandlers) {
  // Accept a elements, else text as its length: the shape of a mixed-content walk.
  scripted input({text("xy"), start("a"), end(), text("z"), end()});
  // The element is tried first and the text second. Between them they take what this script holds,
  // so the strict collector has nothing to refuse.
  const auto either = [](scripted& in, const xml_signal& s) -> std::optional<std::string> {
    if (auto r = xml_handlers::element("a", name_of, in, s)) return r;
    return xml_handlers::text([](std::string_view t) { return std::string(t); }, s);
  };
  const auto values = xml_handlers::children_strict(input, either);
  EXPECT_EQ(values, (std::vector<std::string>{"xy", "a", "z"}));
}

// Three collectors are nested when trkpt throws. They must let the exception through as it is and
// read nothing on the way out: the three reads are the starts of trk, trkseg and trkpt.
// point_failure has no base class, so a handler for std::exception would not see it.
TEST(Failures, AHandlerFailureEndsEveryEnclosingCollector) {
  // <gpx><trk><trkseg><trkpt/></trkseg></trk></gpx> with the trkpt handler failing.
  scripted input({start("trk"), start("trkseg"), start("trkpt"), end(), end(), end(), end()});
  struct point_failure {};
  const auto trkpt = [](const tag&, scripted&) -> std::optional<int> { throw point_failure(); };
  const auto trkseg = [&](const tag&, scripted& in) {
    return std::optional(xml_handlers::children(in, xml_handlers::element("trkpt", trkpt)));
  };
  const auto trk = [&](const tag&, scripted& in) {
    return std::optional(xml_handlers::children(in, xml_handlers::element("trkseg", trkseg)));
  };
  EXPECT_THROW(xml_handlers::children(input, xml_handlers::element("trk", trk)), point_failure);
  EXPECT_EQ(input.reads, 3u);
}

TEST(Failures, AReaderFailurePassesOutOfEveryMember) {
  {
    scripted input({start("a"), reader_fails()});
    EXPECT_THROW(xml_handlers::skip_element(input), scripted_failure);
  }
  {
    // x is declined, so here the reader fails while the collector is skipping, not while it waits
    // for the next child.
    scripted input({start("x"), start("a"), reader_fails()});
    EXPECT_THROW(xml_handlers::children(input, accept_named("a")), scripted_failure);
  }
  {
    scripted input({start("a"), end(), reader_fails()});
    EXPECT_THROW(xml_handlers::children_strict(input, accept_named("a")), scripted_failure);
  }
  {
    scripted input({doctype(), start("root"), reader_fails()});
    EXPECT_THROW(xml_handlers::find_root("gpx", input, name_of), scripted_failure);
  }
}

// A source of `depth` nested starts then as many ends, made on the fly: deep enough that a
// combinator recursing per element or per sibling would run out of stack.
struct deep {
  explicit deep(std::size_t depth, std::string_view name) : depth(depth) {
    s_start.signal.kind = signal_kind::Element_start;
    s_start.signal.element.name = {"", name};
    s_end.signal.kind = signal_kind::Element_end;
  }
  std::size_t depth;
  std::size_t reads = 0;
  step s_start;
  step s_end;
};

// Reads 0 to depth - 1 give the start and the next depth reads give the end, 2 * depth in all. Two
// stored steps serve them all, so the depth costs no memory.
const xml_signal& read_signal(deep& d) {
  const std::size_t i = d.reads++;
  if (i >= 2 * d.depth) throw std::logic_error("read past the end");
  return i < d.depth ? d.s_start.signal : d.s_end.signal;
}

TEST(StackUse, SkippingVeryDeepContentIteratesInsteadOfRecursing) {
  constexpr std::size_t depth = 5'000'000;
  // The element whose start was consumed is the first of the `depth` starts.
  deep input(depth, "x");
  // Marks the first start as already consumed, which is what skip_element expects. The remaining 2
  // * depth - 1 reads then bring the count to 2 * depth.
  input.reads = 1;
  xml_handlers::skip_element(input);
  EXPECT_EQ(input.reads, 2 * depth);
}

TEST(StackUse, DeclinedDeepChildIsSkippedAndFindRootDescendsIteratively) {
  constexpr std::size_t depth = 2'000'000;
  {
    deep input(depth, "x");
    input.reads = 1;
    const auto values = xml_handlers::children(input, accept_named("a"));
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(input.reads, 2 * depth);
  }
  {
    deep input(depth, "x");
    EXPECT_THROW(xml_handlers::find_root("gpx", input, name_of), Root_not_found);
    // The search reads the depth starts, none of them named gpx, and fails at the first end: one
    // read more than there are starts.
    EXPECT_EQ(input.reads, depth + 1);
  }
}

// Many siblings: the collector loops, one list entry per accepted sibling.
struct siblings {
  std::size_t count;
  std::size_t reads = 0;
  step s_start = start("a");
  step s_end = end();
};

// Below 2 * count, even reads give a start and odd ones an end; read 2 * count gives the end of
// the enclosing element. With count 1 the signals are start, end, end.
const xml_signal& read_signal(siblings& s) {
  const std::size_t i = s.reads++;
  if (i > 2 * s.count) throw std::logic_error("read past the end");
  return (i < 2 * s.count && i % 2 == 0) ? s.s_start.signal : s.s_end.signal;
}

TEST(StackUse, ManyAcceptedAndDeclinedSiblings) {
  constexpr std::size_t count = 1'000'000;
  siblings accepted{count};
  const auto values =
      xml_handlers::children(accepted, xml_handlers::element("a", [](const tag&, siblings& in) {
                               xml_handlers::skip_element(in);
                               return std::optional<char>('a');
                             }));
  EXPECT_EQ(values.size(), count);
  // Two signals for each sibling and one for the end of the parent, and the declined run below
  // must come to the same number.
  EXPECT_EQ(accepted.reads, 2 * count + 1);

  siblings declined{count};
  const auto none = xml_handlers::children(declined, accept_named("b"));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(declined.reads, 2 * count + 1);
}

}  // namespace
