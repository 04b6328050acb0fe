/*
 * Appends generated purchases to the ledger table, drawn from a small fixed xorshift generator, so
 * one seed always gives the same rows. Order dates rise linearly with the record number across the
 * chosen span. Each record draws its supplier, product, price, payment method and note, and gets
 * payment, shipping and delivery dates a few days after the order. Shipping and delivery stay
 * empty when they would fall after today or the order is too recent. Records go in batches of
 * 4000, each in a transaction of its own when the table has a database. On an exception the open
 * transaction is rolled back and controls are re-enabled before the exception goes on.
 */
#include "app/sample_purchases.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "platform/data/field.h"
#include "platform/text/code_page.h"

namespace veltra {

namespace {

// Small, fixed generator: the same seed gives the same ledger on every machine.
class TSampleRandom {
 public:
  // Xorshift never leaves a zero state. Seed 0 becomes state 1 through the added one.
  explicit TSampleRandom(uint32_t seed) : state_(seed * 2654435761u + 1) {}
  // A 32-bit xorshift step with shifts 13, 17 and 5.
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // `n` must be positive: zero would divide by zero.
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }
  template <class T, size_t N>
  const T& Pick(const std::array<T, N>& items) {
    return items[static_cast<size_t>(Below(static_cast<int>(N)))];
  }

 private:
  uint32_t state_;
};

struct TSupplier {
  const char* Name;
  // Pick draws uniformly from these five.
  std::array<const char*, 5> Products;
  // Prices in the units that 100 cents make; see the draw in AppendSamplePurchases.
  double MinPrice;
  double MaxPrice;
};

const std::array<TSupplier, 10> kSuppliers = {{
    {"Amazon",
     {"Cuffie Bluetooth", "Kindle Paperwhite", "Caricatore USB-C", "Mouse wireless",
      "Borraccia termica"},
     8,
     140},
    {"eBay",
     {"Obiettivo 50mm", "Orologio vintage", "Fumetti anni '80", "Ricambio lavatrice",
      "Giradischi usato"},
     10,
     220},
    {"Zalando",
     {"Scarpe da corsa", "Giacca impermeabile", "Felpa con cappuccio", "Jeans slim",
      "Zaino urbano"},
     25,
     160},
    {"AliExpress",
     {"Cover smartphone", "Cavo HDMI 2m", "Lampada LED", "Set cacciaviti", "Custodia auricolari"},
     2,
     35},
    {"MediaWorld",
     {"Monitor 27 pollici", "Hard disk 2TB", "Tastiera meccanica", "Stampante laser",
      "Router Wi-Fi 6"},
     45,
     420},
    {"IKEA",
     {"Lampada da tavolo", "Libreria Billy", "Set di pentole", "Cuscini divano",
      "Scatole organizer"},
     9,
     180},
    {"Decathlon",
     {"Tenda da campeggio", "Racchetta padel", "Borraccia sport", "Tappetino yoga", "Casco bici"},
     12,
     150},
    {"Hoepli",
     {"Romanzo giallo", "Guida di Roma", "Libro di cucina", "Atlante storico",
      "Dizionario inglese"},
     9,
     45},
    {"Unieuro",
     {"Macchina caffe'", "Friggitrice ad aria", "Aspirapolvere", "Ferro da stiro", "Frullatore"},
     29,
     260},
    {"Yoox",
     {"Borsa in pelle", "Occhiali da sole", "Sciarpa di lana", "Cintura", "Portafoglio"},
     30,
     190},
}};

const std::array<const char*, 6> kPaymentMethods = {
    "PayPal", "Carta di credito", "Bonifico", "Contrassegno", "Satispay", "Carta prepagata"};
// Four empty entries of eight: about half the records get no note.
const std::array<const char*, 8> kNotes = {
    "", "", "", "", "regalo", "reso", "in garanzia", "consegna al piano"};

// The absolute difference in whole days. The dates here are whole days, so the result is exact.
int16_t WholeDays(TDateTime from, TDateTime to) {
  return static_cast<int16_t>(std::floor(std::fabs(to - from)));
}

}  // namespace

int64_t AppendSamplePurchases(TZDBTable& table, const TSamplePurchaseOptions& options) {
  // A count of zero or less returns 0 without touching the table.
  if (options.Count <= 0) return 0;
  const TDateTime today = options.Today != 0 ? options.Today : Date();
  // Years below 1 count as 1; the default 4 gives a span of 1461 days.
  const double span = 365.25 * std::max(options.Years, 1);
  const TDateTime start = std::floor(today - span);
  TSampleRandom random(options.Seed);
  TZDBDatabase* db = table.Database();

  TField* data_ord = table.FieldByName("DataOrd");
  TField* fornitore = table.FieldByName("Fornitore");
  TField* prodotto = table.FieldByName("Prodotto");
  TField* prezzo = table.FieldByName("Prezzo");
  TField* data_pag = table.FieldByName("DataPag");
  TField* note = table.FieldByName("Note");
  TField* mezzo = table.FieldByName("MezzoPag");
  TField* data_sped = table.FieldByName("DataSped");
  TField* data_cons = table.FieldByName("DataCons");
  TField* delta = table.FieldByName("delta");
  TField* delta2 = table.FieldByName("delta2");

  // A Count of 10000 makes three transactions of 4000, 4000 and 2000 records.
  constexpr int64_t kBatch = 4000;
  // Paired with EnableControls on both the normal and the exception path.
  table.DisableControls();
  int64_t appended = 0;
  try {
    while (appended < options.Count) {
      const int64_t batch_end = std::min(options.Count, appended + kBatch);
      if (db != nullptr) db->StartTransaction();
      for (; appended < batch_end; ++appended) {
        // Order dates rise with the record number, as a person enters them.
        const double at = static_cast<double>(appended) / static_cast<double>(options.Count);
        const TDateTime ordered = std::floor(start + at * span);
        const TSupplier& supplier = random.Pick(kSuppliers);
        // Kept as a std::string for the "Bonifico" comparison below.
        const std::string method = random.Pick(kPaymentMethods);
        // For AliExpress (2 to 35) this is 200 + Below(3300), so 200 to 3499 cents: MaxPrice
        // itself is never reached.
        const double cents =
            supplier.MinPrice * 100 +
            random.Below(static_cast<int>((supplier.MaxPrice - supplier.MinPrice) * 100));
        table.Append();
        data_ord->SetAsDateTime(ordered);
        fornitore->SetAsString(supplier.Name);
        // Products are converted from UTF-8 with Utf8ToAnsi before storing.
        prodotto->SetAsString(Utf8ToAnsi(random.Pick(supplier.Products)));
        prezzo->SetAsFloat(std::round(cents) / 100.0);
        mezzo->SetAsString(method);
        const std::string text = random.Pick(kNotes);
        // An empty note leaves the field unset.
        if (!text.empty()) note->SetAsString(text);
        const double age = today - ordered;
        // Paid at once, or a couple of days later for bank transfers and cash on delivery.
        data_pag->SetAsDateTime(ordered + (method == "Bonifico" ? 1 + random.Below(2) : 0));
        // Shipping comes 1 to 3 days after the order and delivery 1 to 6 days after shipping, so
        // delivery falls 2 to 9 days after the order.
        const TDateTime shipped = ordered + 1 + random.Below(3);
        const TDateTime delivered = shipped + 1 + random.Below(6);
        // Shipping and delivery are set only when their dates are not after today and the order is
        // older than 2 and 6 days. Only a delivery sets the day counts. Ordered 5 days ago and
        // shipped 2 days later: the shipping date is set, and a delivery 4 days after that falls
        // tomorrow, so it stays empty.
        if (shipped <= today && age > 2) {
          data_sped->SetAsDateTime(shipped);
          if (delivered <= today && age > 6) {
            data_cons->SetAsDateTime(delivered);
            delta->SetAsInteger(WholeDays(ordered, delivered));
            delta2->SetAsInteger(WholeDays(shipped, delivered));
          }
        }
        table.Post();
      }
      if (db != nullptr) db->Commit(true);
    }
  } catch (...) {
    // Only the current batch is undone; batches committed earlier stay in the table.
    if (db != nullptr && db->InTransaction()) db->Rollback();
    table.EnableControls();
    throw;
  }
  table.EnableControls();
  return appended;
}

}  // namespace veltra
