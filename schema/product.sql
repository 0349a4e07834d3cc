-- Product database (Narvos2000.mdb; NarvosPro on the server).
--
-- Written in Jet's vocabulary; db::RunScript maps the declared types to each
-- backend. Every table has a COUNTER column, which is its key (lPKId, as the
-- programs and the data-access layer address rows by it).
--
-- Text sizes: where the programs do not fix a width, the sizes below were
-- chosen for the data they hold: codes and prefixes TEXT(20) to TEXT(50),
-- names TEXT(100), paths and free texts TEXT(255).
--
-- Uniqueness: apart from the keys, only Destinazioni(sNazione, sArea) is
-- unique (the mobile-prefix update and the price-list import rely on the
-- database refusing a second row for one prefix pair). Sites, extensions,
-- carriers, calendar rows, LCR rules, group rows, contacts, tallies, job
-- codes and options may legitimately hold repeated values: the readers keep
-- the first row of a repeated key.

-- Settings: a reader takes sValue, else sDefault, else its own default.
CREATE TABLE Opzioni (
  lPKId COUNTER,
  sSection TEXT(50) NOT NULL,
  sEntry TEXT(50) NOT NULL,
  sValue TEXT(255),
  sDefault TEXT(255)
);
CREATE INDEX ix_Opzioni_Section_Entry ON Opzioni (sSection, sEntry);

-- One row per call. Captured columns come from the import program; the
-- columns ending in _c (and sCommessa) are computed by the costing engine.
-- sGiorno_c Null marks a row that was never processed: the calls still to
-- cost are indexed by key alone (a partial index), which a first processing
-- leaves once and a re-processing never touches, instead of an index over
-- the weekday that every costed row would move.
CREATE TABLE Chiamate (
  lPKId COUNTER,
  dData DATETIME,
  sGiorno_c TEXT(10),
  dOra DATETIME,
  sFasciaOraria_c TEXT(50),
  dRisposta DATETIME,
  dDurata DATETIME,
  dTempoComp DATETIME,
  cTariffa_c CURRENCY,
  lScatti LONG,
  cCosto1_c CURRENCY,
  cCosto2_c CURRENCY,
  cDifferenza_c CURRENCY,
  rDifferenzaPerc_c SINGLE,
  sCarrier1_c TEXT(100),
  sCarrier2_c TEXT(100),
  sCommessa TEXT(100),
  sSito TEXT(50),
  sReparto_c TEXT(50),
  sCentroDiCosto_c TEXT(50),
  sDerivato TEXT(20),
  sNomeDerivato_c TEXT(100),
  sTipo TEXT(5),
  sLinea TEXT(20),
  iStato SHORT,
  sTipoDestinazione_c TEXT(50),
  sNumero TEXT(50),
  sNome_c TEXT(100),
  sNazione_c TEXT(50),
  sArea_c TEXT(50),
  sEsitoChiamata_c TEXT(50),
  sCampo1 TEXT(255),
  sCampo2 TEXT(255),
  sCampo3 TEXT(255),
  sCampo4 TEXT(255),
  cCostoAccesso_c CURRENCY
);
CREATE INDEX ix_Chiamate_dData ON Chiamate (dData);
CREATE INDEX ix_Chiamate_DaProcessare ON Chiamate (lPKId) WHERE sGiorno_c IS NULL;
CREATE INDEX ix_Chiamate_sNumero ON Chiamate (sNumero);
CREATE INDEX ix_Chiamate_sSito_sDerivato ON Chiamate (sSito, sDerivato);

-- Calls the import program rejected.
CREATE TABLE Scarti (
  lPKId COUNTER,
  dData DATETIME,
  dOra DATETIME,
  sSito TEXT(50),
  sRiga TEXT(255),
  sMotivo TEXT(255)
);

-- Event log of the suite; the costing engine keeps a result set open on it.
CREATE TABLE Eventi (
  lPKId COUNTER,
  dData DATETIME,
  dOra DATETIME,
  sSito TEXT(50),
  sTipo TEXT(50),
  sDescrizione TEXT(255)
);

-- Sites (telephone exchanges). sCodice is what call rows carry in sSito.
CREATE TABLE Siti (
  lPKId COUNTER,
  sCodice TEXT(50),
  sNome TEXT(100),
  sMarca TEXT(50),
  sModello TEXT(50),
  sCountryId TEXT(100),
  sAreaLocale TEXT(100),
  bAbilitataImportaz BIT DEFAULT 0,
  sFileDati TEXT(255),
  sImportazione TEXT(50),
  dImpAlle DATETIME,
  dDataProssimaImp DATETIME,
  dOraProssimaImp DATETIME,
  dImpOgni DATETIME,
  bAbilitaErrori BIT DEFAULT 0,
  lDimensione LONG,
  bAbilitaLog BIT DEFAULT 0,
  iGiorni SHORT,
  bAbilitaConfronto BIT DEFAULT 0,
  sCarrierDiRifer TEXT(100),
  iCommessa SHORT DEFAULT 0,
  sValoreCommessa TEXT(50),
  cCostoScattoAccesso CURRENCY
);
CREATE INDEX ix_Siti_sCodice ON Siti (sCodice);

-- Index of the PBX driver files in the work folder's driver sub-folder.
CREATE TABLE Pabx (
  lPKId COUNTER,
  sMarca TEXT(50),
  sModello TEXT(50),
  sNomeDriver TEXT(255)
);
CREATE INDEX ix_Pabx_Marca_Modello ON Pabx (sMarca, sModello);

-- Carriers in use; sDbTariffe is the full path of the working copy of the
-- carrier's price-list database (WorkDir/Carrier/<file>).
CREATE TABLE Carrier (
  lPKId COUNTER,
  sNomeCarrier TEXT(100),
  sPrefissoInterconn TEXT(50),
  sDbTariffe TEXT(255)
);
CREATE INDEX ix_Carrier_sNomeCarrier ON Carrier (sNomeCarrier);

-- Least-cost-routing rules: which carrier a site uses for a destination
-- group, in a band of the day and on a line, with a priority.
CREATE TABLE CarrierSiti (
  lPKId COUNTER,
  sSito_e TEXT(50),
  sGruppoDestinazioni TEXT(100),
  sCarrier_e TEXT(100),
  sLinea TEXT(50),
  dDalle DATETIME,
  dAlle DATETIME,
  iPriorita SHORT,
  cCostoScatto CURRENCY,
  bTassazioneScatti BIT DEFAULT 0
);
CREATE INDEX ix_CarrierSiti_sSito_e ON CarrierSiti (sSito_e);

-- Per-call charges in the manner of CarrierSiti (converted to euro with it).
CREATE TABLE CarrSitiApp (
  lPKId COUNTER,
  sSito_e TEXT(50),
  sGruppoDestinazioni TEXT(100),
  sCarrier_e TEXT(100),
  sLinea TEXT(50),
  dDalle DATETIME,
  dAlle DATETIME,
  iPriorita SHORT,
  cCostoScatto CURRENCY,
  bTassazioneScatti BIT DEFAULT 0
);

-- Day types: one row per special date (dData set) and one per weekday
-- (dData Null, iGiorno 1 Sunday to 7 Saturday).
CREATE TABLE Calendario (
  lPKId COUNTER,
  dData DATETIME,
  iGiorno SHORT,
  iTipo SHORT
);
CREATE INDEX ix_Calendario_dData ON Calendario (dData);

-- Numbering plan: country prefix (home country "39", foreign ones the
-- international prefix and the country code) and area prefix as dialled.
CREATE TABLE Destinazioni (
  lPKId COUNTER,
  sNazione TEXT(20),
  sArea TEXT(20),
  sDescrizioneNaz TEXT(100),
  sDescrizioneArea TEXT(100),
  sTipo TEXT(50),
  rLat SINGLE,
  rLong SINGLE
);
CREATE UNIQUE INDEX ux_Destinazioni_Nazione_Area ON Destinazioni (sNazione, sArea);
CREATE INDEX ix_Destinazioni_DescrizioneArea ON Destinazioni (sDescrizioneArea);

-- Destination groups: one row per destination of a group.
CREATE TABLE GruppoDiDestinazioni (
  lPKId COUNTER,
  sDenominazione TEXT(100),
  sNazione TEXT(20),
  sArea TEXT(20)
);
CREATE INDEX ix_GruppoDiDestinazioni_Denominazione ON GruppoDiDestinazioni (sDenominazione);
CREATE INDEX ix_GruppoDiDestinazioni_Nazione_Area ON GruppoDiDestinazioni (sNazione, sArea);

-- Distance groups: one row per distance band.
CREATE TABLE GruppoDiDistanze (
  lPKId COUNTER,
  sDenominazione TEXT(100),
  sDescrizioneDistanza TEXT(100),
  lDa LONG,
  lA LONG
);
CREATE INDEX ix_GruppoDiDistanze_Denominazione ON GruppoDiDistanze (sDenominazione);

-- Time-band groups: one row per group.
CREATE TABLE GruppoDiFasce (
  lPKId COUNTER,
  sDescrizione TEXT(100),
  dValiditaDal DATETIME,
  dValiditaAl DATETIME
);
CREATE INDEX ix_GruppoDiFasce_Descrizione ON GruppoDiFasce (sDescrizione);

-- Time bands of a time-band group.
CREATE TABLE FasceOrarie (
  lPKId COUNTER,
  sGruppoFasce TEXT(100),
  sDenominazione TEXT(50),
  dDa DATETIME,
  dA DATETIME,
  iTipoGiorno SHORT,
  lColore LONG
);
CREATE INDEX ix_FasceOrarie_GruppoFasce ON FasceOrarie (sGruppoFasce);

-- Duration groups: one row per duration band.
CREATE TABLE GruppoDiDurate (
  lPKId COUNTER,
  sDenominazione TEXT(100),
  sDescrizioneDurata TEXT(100),
  lDa LONG,
  lA LONG
);
CREATE INDEX ix_GruppoDiDurate_Denominazione ON GruppoDiDurate (sDenominazione);

-- Carriers' interconnection prefixes (international rules).
CREATE TABLE PrefissiInterconnessione (
  lPKId COUNTER,
  sPrefisso TEXT(50) NOT NULL,
  sDescrizione TEXT(255)
);

-- Cost summary per month, year, carrier and site. The money columns carry
-- the prefix "s" although they hold currency.
CREATE TABLE ConfrontoCarrier (
  lPKId COUNTER,
  sMese TEXT(50),
  sAnno TEXT(50),
  sCarrier TEXT(255),
  sTotali CURRENCY,
  sLocali CURRENCY,
  sNazionali CURRENCY,
  sCellulari CURRENCY,
  sInternazionali CURRENCY,
  sAltri CURRENCY,
  sSito TEXT(255)
);

-- Per-row costs under two carriers for the percentage report.
CREATE TABLE StampaPercentuali (
  lPKId COUNTER,
  sDescrizione TEXT(100),
  lChiamate LONG,
  cCosto1 CURRENCY,
  cCosto2 CURRENCY,
  cCosto1Medio CURRENCY,
  cCosto2Medio CURRENCY,
  cDifferenzaMedia CURRENCY,
  cDifferenza CURRENCY
);

-- Extensions, one row per extension number and site.
CREATE TABLE Derivati (
  lPKId COUNTER,
  sNumero TEXT(20),
  sSito TEXT(50),
  sNome TEXT(100),
  sReparto TEXT(50),
  sCentroDiCosto TEXT(50),
  sUbicazione TEXT(50),
  sNote TEXT(255),
  iPrivacy SHORT,
  bSwing BIT,
  rRicaricoCosto SINGLE,
  lTotMinuti LONG,
  lTotChiamate LONG,
  cTotCosto CURRENCY,
  lSogliaMinuti LONG,
  lSogliaChiamate LONG,
  cSogliaCosto CURRENCY,
  sSogliaSuperata TEXT(10)
);
CREATE INDEX ix_Derivati_Sito_Numero ON Derivati (sSito, sNumero);

-- Phone book.
CREATE TABLE Rubrica (
  lPKId COUNTER,
  sNome TEXT(100),
  sNumero TEXT(50),
  sLocalita TEXT(50),
  dDataUltimaChiamataO DATETIME,
  dDataUltimaChiamataI DATETIME,
  dOraUltimaChiamataI DATETIME,
  dOraUltimaChiamataO DATETIME,
  lTotaleSelezioniO LONG,
  lTotaleSelezioniI LONG
);
CREATE INDEX ix_Rubrica_sNumero ON Rubrica (sNumero);

-- Per-number call tallies of numbers that are no contact.
CREATE TABLE Swing (
  lPKId COUNTER,
  sNumero TEXT(50),
  sNome TEXT(100),
  cCostoConversazioni CURRENCY,
  dDataUltimaChiamataO DATETIME,
  dDataUltimaChiamataI DATETIME,
  dOraUltimaChiamataI DATETIME,
  dOraUltimaChiamataO DATETIME,
  sDerivato TEXT(20),
  dMinutiConversazione DATETIME,
  lNumeroChiamateI LONG,
  lNumeroChiamateO LONG,
  sSito TEXT(50),
  bVideotel BIT
);
CREATE INDEX ix_Swing_sNumero ON Swing (sNumero);

-- Job codes (PIN codes) per site.
CREATE TABLE Commesse (
  lPKId COUNTER,
  sCodice TEXT(50),
  sDescrizione TEXT(100),
  sSito TEXT(50),
  iPrivacy SHORT
);
CREATE INDEX ix_Commesse_Codice_Sito ON Commesse (sCodice, sSito);

-- Statistics store: value types, their grouping periods and the totals.
CREATE TABLE StatTipiValore (
  lPKId COUNTER,
  sTipoValore TEXT(50),
  sNomeCampo TEXT(64),
  bConversione BIT DEFAULT 0
);

CREATE TABLE StatPeriodiRaggr (
  lPKId COUNTER,
  lFKTipoValore LONG,
  sTipoPeriodo TEXT(20),
  iQuantita SHORT
);
CREATE INDEX ix_StatPeriodiRaggr_FKTipoValore ON StatPeriodiRaggr (lFKTipoValore);

CREATE TABLE Statistiche (
  lPKId COUNTER,
  sTipoValore TEXT(50),
  sValore TEXT(255),
  sTipoPeriodo TEXT(20),
  sPeriodo TEXT(20),
  dInizio DATETIME,
  dFine DATETIME,
  lTotChiamate LONG,
  lTotScatti LONG,
  cTotCosto1 CURRENCY,
  cCosto1Medio CURRENCY,
  cTotCosto2 CURRENCY,
  cCosto2Medio CURRENCY,
  cDifferenza CURRENCY,
  rDifferenzaPerc SINGLE,
  dTotDurata DATETIME,
  dDurataMedia DATETIME,
  dTotDurataSquillo DATETIME,
  dDurataSquilloMedia DATETIME
);
CREATE INDEX ix_Statistiche_TipoValore_TipoPeriodo ON Statistiche (sTipoValore, sTipoPeriodo);

-- Display names of tables ("-" in sNomeCampo) and columns.
CREATE TABLE NomiCampi (
  lPKId COUNTER,
  sNomeTabella TEXT(64),
  sNomeCampo TEXT(64),
  sAlias TEXT(100)
);
CREATE INDEX ix_NomiCampi_Tabella_Campo ON NomiCampi (sNomeTabella, sNomeCampo);

-- Currencies and time zones of the suite's main application.
CREATE TABLE Valute (
  lPKId COUNTER,
  sValuta TEXT(50),
  sSimbolo TEXT(10),
  dCambio DOUBLE
);

CREATE TABLE TimeZone (
  lPKId COUNTER,
  sNome TEXT(100),
  iScostamento SHORT
);

-- Rows every product database holds.
INSERT INTO Opzioni (sSection, sEntry, sValue, sDefault) VALUES ('Process', 'Nazione', NULL, '39');
INSERT INTO Opzioni (sSection, sEntry, sValue, sDefault) VALUES ('Process', 'DisableExtAutoLoad', NULL, '0');
INSERT INTO Opzioni (sSection, sEntry, sValue, sDefault) VALUES ('Configurazione', 'PrefissoInternazionale', NULL, '00');
INSERT INTO Opzioni (sSection, sEntry, sValue, sDefault) VALUES ('swing', 'costo', '0', '0');
INSERT INTO Opzioni (sSection, sEntry, sValue, sDefault) VALUES ('swing', 'durata', '00.01', '00.01');
INSERT INTO Opzioni (sSection, sEntry, sValue, sDefault) VALUES ('swing', 'numeri', '1', '1');
INSERT INTO NomiCampi (sNomeTabella, sNomeCampo, sAlias) VALUES ('Chiamate', '-', 'Chiamate');
