// CSV in and out of the window: "Esporta CSV" of the ledger and of a search result, a round
// trip through an emptied ledger, "Importa CSV" with a bad value (nothing written, its line
// named), duplicates found and skipped or kept, a column chosen by hand; and the partial
// search with the count and total of the rows found.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include "app/csv_import_dialog.h"
#include "app_fixture.h"
#include "engine/components/table.h"

namespace spesario_test {
namespace {

const std::vector<TPurchase> kLedger = {
    {D(2024, 1, 10), "Amazon", "Cuffie \"Pro\"", 9.99, D(2024, 1, 11), D(2024, 1, 14), "PayPal",
     4, 3},
    {D(2024, 2, 15), "D'Amico", "Crema, viso", 12.5, 0, 0, "Bonifico"},
    {D(2024, 3, 20), "amazon", "Caff\xE8", 1234.56, D(2024, 3, 21), 0, "Carta di credito"},
    {D(2024, 4, 5), "eBay", "Cavo USB", 0.1, 0, D(2024, 4, 9), "PayPal", 4},
};

const char* const kFields[] = {"DataOrd", "Fornitore", "Prodotto", "Prezzo", "DataPag",  "Note",
                               "MezzoPag", "DataSped", "DataCons", "delta",  "delta2"};

class CsvWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    MakeLedger(kLedger);
    w_ = OpenWindow();
  }
  // Every purchase as the text of its fields (num left out), in table order.
  std::vector<std::vector<std::string>> Purchases() {
    std::vector<std::vector<std::string>> rows;
    for (const char* f : kFields) {
      const std::vector<std::string> column = Column(f);
      rows.resize(column.size());
      for (size_t i = 0; i < column.size(); ++i) rows[i].push_back(column[i]);
    }
    return rows;
  }
  QString WriteFile(const char* name, const std::string& text) {
    const QString path = Folder() + "/" + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.data(), static_cast<qint64>(text.size()));
    return path;
  }
  std::string ReadFile(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll().toStdString();
  }
  // Clicks "Importa CSV" on `path`: the import dialog, open.
  spesario::TCsvImportDialog* OpenImport(const QString& path) {
    dialogs_.open_paths.push_back(path);
    QTest::mouseClick(w_->ButtonImportCsv, Qt::LeftButton);
    spesario::TCsvImportDialog* d = w_->ImportDialog();
    EXPECT_NE(d, nullptr);
    return d;
  }

  std::unique_ptr<spesario::TForm1> w_;
};

TEST_F(CsvWindowTest, RoundTripThroughAnEmptiedLedgerGivesBackEveryPurchase) {
  const auto before = Purchases();
  ASSERT_EQ(before.size(), kLedger.size());
  const QString csv = Folder() + "/copia.csv";
  dialogs_.save_paths.push_back(csv);
  QTest::mouseClick(w_->ButtonExportCsv, Qt::LeftButton);
  EXPECT_EQ(dialogs_.Count("message: Esportate 4 righe in " + csv), 1);
  const std::string text = ReadFile(csv);
  // Quoted where a comma or a quote needs it; ISO dates and decimal points.
  EXPECT_NE(text.find("\"Cuffie \"\"Pro\"\"\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"Crema, viso\""), std::string::npos) << text;
  EXPECT_NE(text.find("2024-03-20,amazon,Caffè,1234.56"), std::string::npos) << text;

  // "Azzera Database", then the file back in.
  dialogs_.answers.push_back(true);
  QTest::mouseClick(w_->Button6, Qt::LeftButton);
  EXPECT_TRUE(Column("Prodotto").empty());
  spesario::TCsvImportDialog* d = OpenImport(csv);
  ASSERT_NE(d, nullptr);
  QTest::mouseClick(d->ImportButton, Qt::LeftButton);
  EXPECT_EQ(dialogs_.Count("message: Importati 4 acquisti"), 1) << d->Report->toPlainText().toStdString();
  EXPECT_EQ(Purchases(), before);
  // The grid shows the ledger again, the totals follow.
  QApplication::processEvents();
  EXPECT_TRUE(w_->ZDBTable1->Active());
  EXPECT_TRUE(w_->Label3->text().endsWith(QStringLiteral("1.257,15")))
      << w_->Label3->text().toStdString();
}

TEST_F(CsvWindowTest, ExportWritesTheRowsOfTheSearchShown) {
  w_->Edit2->setFocus();
  QTest::keyClicks(w_->Edit2, "Amazon");
  QTest::keyClick(w_->Edit2, Qt::Key_Return);
  const QString csv = Folder() + "/ricerca.csv";
  dialogs_.save_paths.push_back(csv);
  QTest::mouseClick(w_->ButtonExportCsv, Qt::LeftButton);
  const std::string text = ReadFile(csv);
  EXPECT_NE(text.find("Cuffie"), std::string::npos);
  EXPECT_EQ(text.find("Crema"), std::string::npos);
  EXPECT_EQ(text.find("Caff"), std::string::npos);  // "amazon" differs by case
  EXPECT_EQ(dialogs_.Count("message: Esportata 1 riga in " + csv), 1);
}

TEST_F(CsvWindowTest, ABadDateOnLineSevenWritesNothingAndNamesTheLine) {
  const auto before = Purchases();
  const QString csv = WriteFile("errata.csv",
                                "DataOrd;Fornitore;Prodotto;Prezzo\n"
                                "01/05/2024;Zalando;Scarpe;59,90\n"
                                "2024-05-02;Zalando;Calze;4,50\n"
                                "03/05/2024;Ikea;Lampada;19,99\n"
                                "04/05/2024;Ikea;Vaso;7\n"
                                "05/05/2024;Ikea;Tavolo;1.299,00\n"
                                "32/13/2024;Ikea;Sedia;49,00\n"
                                "07/05/2024;Ikea;Tenda;12,00\n");
  spesario::TCsvImportDialog* d = OpenImport(csv);
  ASSERT_NE(d, nullptr);
  QTest::mouseClick(d->ImportButton, Qt::LeftButton);
  const QString report = d->Report->toPlainText();
  EXPECT_TRUE(report.startsWith(QStringLiteral("Errore: Riga 7, colonna \"DataOrd\": \"32/13/2024\"")))
      << report.toStdString();
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(Purchases(), before);
  EXPECT_EQ(dialogs_.Count("message: Importati 0 acquisti"), 0);
}

TEST_F(CsvWindowTest, DuplicatesAreFoundAndSkippedOrKept) {
  // Two rows repeat stored purchases (written the Italian way), one is new; the header names
  // the columns in other words.
  const std::string text =
      "Data,Negozio,Articolo,Importo,Pagamento\n"
      "10/01/2024,Amazon,\"Cuffie \"\"Pro\"\"\",\"9,99\",PayPal\n"
      "2024-02-15,D'Amico,\"Crema, viso\",12.50,Bonifico\n"
      "2024-02-15,D'Amico,\"Crema, viso\",12.51,Bonifico\n";
  for (const bool skip : {true, false}) {
    SCOPED_TRACE(skip ? "skipping" : "keeping");
    const size_t stored = Column("Prodotto").size();
    spesario::TCsvImportDialog* d = OpenImport(WriteFile("doppi.csv", text));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->MappingBoxes[spesario::ifDataOrd]->currentText(), "Data");
    EXPECT_EQ(d->MappingBoxes[spesario::ifFornitore]->currentText(), "Negozio");
    EXPECT_EQ(d->MappingBoxes[spesario::ifProdotto]->currentText(), "Articolo");
    EXPECT_EQ(d->MappingBoxes[spesario::ifPrezzo]->currentText(), "Importo");
    EXPECT_EQ(d->MappingBoxes[spesario::ifMezzoPag]->currentText(), "Pagamento");
    QTest::mouseClick(d->CheckButton, Qt::LeftButton);
    const QString report = d->Report->toPlainText();
    // The second time the row imported the first time is stored too.
    EXPECT_TRUE(report.contains(skip ? QStringLiteral("3 righe lette, 2 duplicati")
                                     : QStringLiteral("3 righe lette, 3 duplicati")))
        << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("riga 2: 10/01/2024 Amazon")));
    EXPECT_TRUE(report.contains(QStringLiteral("riga 3: 15/02/2024 D'Amico")));
    if (!skip) QTest::mouseClick(d->SkipDuplicates, Qt::LeftButton);
    EXPECT_EQ(d->SkipDuplicates->isChecked(), skip);
    QTest::mouseClick(d->ImportButton, Qt::LeftButton);
    EXPECT_EQ(Column("Prodotto").size(), stored + (skip ? 1 : 3));
  }
}

TEST_F(CsvWindowTest, AColumnTheHeaderDoesNotNameIsChosenByHand) {
  const QString csv = WriteFile("mano.csv",
                                "DataOrd,Fornitore,Cosa,Prezzo\n"
                                "2024-05-01,Ikea,Lampada,19.99\n");
  spesario::TCsvImportDialog* d = OpenImport(csv);
  ASSERT_NE(d, nullptr);
  QComboBox* product = d->MappingBoxes[spesario::ifProdotto];
  EXPECT_EQ(product->currentText(), "(nessuna)");
  QTest::mouseClick(d->ImportButton, Qt::LeftButton);
  EXPECT_TRUE(d->Report->toPlainText().contains(
      QStringLiteral("nessuna colonna per il campo obbligatorio \"Prodotto\"")));
  EXPECT_EQ(Column("Prodotto").size(), kLedger.size());
  // The drop-down, by keyboard: "Cosa" is the third column of the file.
  product->setFocus();
  QTest::keyClick(product, Qt::Key_End);
  QTest::keyClick(product, Qt::Key_Up);
  ASSERT_EQ(product->currentText(), "Cosa");
  QTest::mouseClick(d->ImportButton, Qt::LeftButton);
  const std::vector<std::string> products = Column("Prodotto");
  ASSERT_EQ(products.size(), kLedger.size() + 1);
  EXPECT_EQ(products.back(), "Lampada");
}

TEST_F(CsvWindowTest, PartialSearchFindsPartsOfNamesInAnyCaseAndShowsCountAndTotal) {
  EXPECT_FALSE(w_->CheckPartial->isChecked());
  EXPECT_FALSE(w_->LabelFound->isVisible());
  w_->Edit2->setFocus();
  QTest::keyClicks(w_->Edit2, "amaz");
  QTest::keyClick(w_->Edit2, Qt::Key_Return);
  // The exact search stays the default: "amaz" is no supplier.
  EXPECT_EQ(w_->LabelFound->text(), QStringLiteral("Trovati: 0 acquisti, totale 0,00 €"));
  QTest::mouseClick(w_->CheckPartial, Qt::LeftButton);
  ASSERT_TRUE(w_->CheckPartial->isChecked());
  QTest::mouseClick(w_->Button1, Qt::LeftButton);
  EXPECT_TRUE(w_->LabelFound->isVisible());
  EXPECT_EQ(w_->LabelFound->text(), QStringLiteral("Trovati: 2 acquisti, totale 1.244,55 €"));
  // The product by a part, in another case, together with the supplier.
  QTest::keyClicks(w_->Edit3, "CAF");
  QTest::keyClick(w_->Edit3, Qt::Key_Return);
  EXPECT_EQ(w_->LabelFound->text(), QStringLiteral("Trovati: 1 acquisto, totale 1.234,56 €"));
  // What the user types is found as written: '_' and '%' are no wildcards.
  for (const char* text : {"_", "%"}) {
    QTest::keyClick(w_->Edit3, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(w_->Edit3, text);
    QTest::keyClick(w_->Edit3, Qt::Key_Return);
    EXPECT_EQ(w_->LabelFound->text(), QStringLiteral("Trovati: 0 acquisti, totale 0,00 €")) << text;
  }
  // Back to the ledger: the line goes away.
  QTest::mouseClick(w_->Button3, Qt::LeftButton);
  EXPECT_FALSE(w_->LabelFound->isVisible());
}

}  // namespace
}  // namespace spesario_test
