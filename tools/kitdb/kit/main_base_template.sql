-- The template of the kit's main database (res/MainBase.accdb): the tables
-- that a driving school's cars, teachers and instructors are appended to, with
-- the kit's own rows (flagged as not from a driving school).
CREATE TABLE car (car_id AUTOINCREMENT PRIMARY KEY, car_name VARCHAR(255), car_nomer VARCHAR(255), car_ad BIT)
INSERT INTO car (car_name, car_nomer, car_ad) VALUES ('УАЗ-469', 'О 001 ОО', false)
CREATE TABLE prepod (prepod_id AUTOINCREMENT PRIMARY KEY, prepod_fam VARCHAR(255), prepod_im VARCHAR(255), prepod_ad BIT)
CREATE TABLE Instruktor (Instruktor_id AUTOINCREMENT PRIMARY KEY, Instruktor_fam VARCHAR(255), Instruktor_im VARCHAR(255), Instruktor_ad BIT)
