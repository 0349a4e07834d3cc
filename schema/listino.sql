-- A carrier's price-list database (one file per carrier; the working copy
-- of a carrier in use lives in WorkDir/Carrier and is named by the product
-- database's Carrier.sDbTariffe).
--
-- Written in Jet's vocabulary; db::RunScript maps the declared types to each
-- backend. Every table has a COUNTER column, which is its key: PKID in
-- Listino (the price-list tools rebuild Listino with PKID first), lPKId in
-- the other tables, whose layouts are the product database's tables of the
-- same names. Text sizes where the programs fix none: codes and prefixes
-- TEXT(20) to TEXT(50), names TEXT(100).
--
-- Destinazioni(sNazione, sArea) is unique: the mobile-prefix update relies on
-- the database refusing a second row for one prefix pair.

-- The carrier (one row; only the first row is read).
CREATE TABLE Carrier (
  lPKId COUNTER,
  NomeCarrier TEXT(100),
  sPrefissoInterconn TEXT(50)
);

-- One row per price step of a tariff. Rows that agree on group, day type,
-- start of band, lower km bound and start of validity form one tariff; its
-- steps run from lDurataInizio to lDurataFine seconds. iArrotCosto is a
-- DOUBLE in the current form (a LONG in older files).
CREATE TABLE Listino (
  PKID COUNTER,
  sGruppoDest_e TEXT(100),
  sGruppoDist_e TEXT(100),
  sGruppoFasce_e TEXT(100),
  sGruppoDurate_e TEXT(100),
  sFasciaOraria_e TEXT(50),
  iTipoGiorno_e SHORT,
  dDalleOre DATETIME,
  dAlleOre DATETIME,
  lDalKm LONG,
  lAlKm LONG,
  lDurataInizio LONG,
  lDurataFine LONG,
  dValiditaDal DATETIME,
  dValiditaAl DATETIME,
  cCostoMinimo CURRENCY,
  cCostoRisposta CURRENCY,
  cCostoMinuto CURRENCY,
  iTempoComposizione SHORT,
  iArrotDurata SHORT,
  iTipoArrotDurata SHORT,
  iArrotCosto DOUBLE,
  iTipoArrotCosto SHORT,
  iDurataRisposta SHORT,
  iDurataMinima SHORT
);
CREATE INDEX ix_Listino_GruppoDest ON Listino (sGruppoDest_e);
CREATE INDEX ix_Listino_DurataInizio ON Listino (lDurataInizio);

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

CREATE TABLE GruppoDiDestinazioni (
  lPKId COUNTER,
  sDenominazione TEXT(100),
  sNazione TEXT(20),
  sArea TEXT(20)
);
CREATE INDEX ix_GruppoDiDestinazioni_Denominazione ON GruppoDiDestinazioni (sDenominazione);

CREATE TABLE GruppoDiDistanze (
  lPKId COUNTER,
  sDenominazione TEXT(100),
  sDescrizioneDistanza TEXT(100),
  lDa LONG,
  lA LONG
);

CREATE TABLE GruppoDiFasce (
  lPKId COUNTER,
  sDescrizione TEXT(100),
  dValiditaDal DATETIME,
  dValiditaAl DATETIME
);

CREATE TABLE FasceOrarie (
  lPKId COUNTER,
  sGruppoFasce TEXT(100),
  sDenominazione TEXT(50),
  dDa DATETIME,
  dA DATETIME,
  iTipoGiorno SHORT,
  lColore LONG
);

CREATE TABLE GruppoDiDurate (
  lPKId COUNTER,
  sDenominazione TEXT(100),
  sDescrizioneDurata TEXT(100),
  lDa LONG,
  lA LONG
);

-- Optional settings; (Configurazione, Valuta) = "Euro" marks a price list
-- whose amounts are in euro.
CREATE TABLE Opzioni (
  lPKId COUNTER,
  sSection TEXT(50) NOT NULL,
  sEntry TEXT(50) NOT NULL,
  sValue TEXT(255),
  sDefault TEXT(50)
);
